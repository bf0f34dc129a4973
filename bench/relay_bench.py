#!/usr/bin/python3
"""relay_bench.py -- runs relay_bench for every relay over several
repetitions (the relays alternate within each one), then the agent's own
runs (bursts at DEBUG=10, session start, idle sessions), and makes the
medians into a table with each figure's ratio to socat, the agent's
figures with its live view on (scraped once a second) against off, a table of the
agent's own runs, a table of the goals with their figures, a JSON file of
the run and a plot of the latency distributions.

Usage: relay_bench.py --build BUILD_DIR --out OUT_DIR [--reps 3] [--quick]
                      [--rss-reference KB]
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys

RELEVOS = ["direct", "socat", "haproxy", "agent"]  # the table's columns
TODOS = RELEVOS + ["mcas", "agent-view"]
NOMBRES = {"direct": "direct", "socat": "socat", "haproxy": "HAProxy", "agent": "agent", "mcas": "agent MCAS",
           "agent-view": "agent, live view on"}

# The agent's own runs, after the relays of each repetition: name, what it
# is, and relay_bench's arguments.
PROPIAS = [
    ("agent10", "agent at DEBUG=10, bursts", ["--relay", "agent", "--debug", "10", "--step", "burst"]),
    ("start", "agent, session start", ["--relay", "agent", "--step", "start"]),
    ("start-mcas", "agent MCAS, session start", ["--relay", "mcas", "--step", "start"]),
    ("idle", "agent, 100 idle sessions", ["--relay", "agent", "--step", "idle"]),
]

# Resident memory of the agent with 100 idle sessions "as now": relay_bench
# --step idle on the agent of commit 738b4b2 (2026-12-14, this machine:
# 22,864 kB; `make soak` measured 21.8 MB with its own host and clients).
# A run may give another with --rss-reference.
RSS_REFERENCIA_KB = 22864


def pausado(d, tasa):
    return next(p for p in d["pausado"] if p["tasa"] == tasa)


# Rows of the main table: label, how to read the figure from one run, and
# whether a higher value is better.
def filas(tasas):
    f = []
    for t in tasas:
        k = f"{t // 1000}k/s"
        f += [
            (f"paced {k}: one-way p50 (µs)", lambda d, t=t: pausado(d, t)["p50_us"], False),
            (f"paced {k}: one-way p99 (µs)", lambda d, t=t: pausado(d, t)["p99_us"], False),
            (f"paced {k}: one-way p99.9 (µs)", lambda d, t=t: pausado(d, t)["p999_us"], False),
            (f"paced {k}: records/s delivered", lambda d, t=t: pausado(d, t)["tasa_recibida"], True),
            (f"paced {k}: relay CPU per record (µs)", lambda d, t=t: pausado(d, t)["cpu_us_registro"], False),
        ]
    f += [
        ("burst client→host (records/s)", lambda d: d["rafaga_ida"]["registros_s"], True),
        ("burst client→host: CPU per record (µs)", lambda d: d["rafaga_ida"]["cpu_us_registro"], False),
        ("burst host→client (records/s)", lambda d: d["rafaga_vuelta"]["registros_s"], True),
        ("burst host→client: CPU per record (µs)", lambda d: d["rafaga_vuelta"]["cpu_us_registro"], False),
        ("ping-pong round trip p50 (µs)", lambda d: d["pingpong"]["p50_us"], False),
        ("ping-pong round trip p99 (µs)", lambda d: d["pingpong"]["p99_us"], False),
    ]
    return f


def filas_mcas(tasas):
    f = [
        ("burst: records/s", lambda d: d["rafaga_ida"]["registros_s"]),
        ("burst: MB/s of records in", lambda d: d["rafaga_ida"]["mb_s"]),
        ("burst: MB/s of blocks out", lambda d: d["rafaga_ida"]["bytes_bloques"] / d["rafaga_ida"]["segundos"] / 1e6),
        ("burst: records per block", lambda d: d["rafaga_ida"]["recibidos"] / max(1, d["rafaga_ida"]["bloques"])),
        ("burst: relay CPU per record (µs)", lambda d: d["rafaga_ida"]["cpu_us_registro"]),
    ]
    for t in tasas:
        k = f"{t // 1000}k/s"
        f += [
            (f"paced {k}: wait in block + transit p50 (µs)", lambda d, t=t: pausado(d, t)["p50_us"]),
            (f"paced {k}: wait in block + transit p99 (µs)", lambda d, t=t: pausado(d, t)["p99_us"]),
            (f"paced {k}: wait in block + transit max (µs)", lambda d, t=t: pausado(d, t)["max_us"]),
            (f"paced {k}: records per block", lambda d, t=t: pausado(d, t)["recibidos"] / max(1, pausado(d, t)["bloques"])),
            (f"paced {k}: relay CPU per record (µs)", lambda d, t=t: pausado(d, t)["cpu_us_registro"]),
        ]
    return f


def mediana(corridas, leer):
    valores = [v for v in (leer(d) for d in corridas) if v is not None]
    return statistics.median(valores) if valores else None


def texto(v):
    if v is None:
        return "–"
    if abs(v) >= 1000:
        return f"{v:,.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    return f"{v:.2f}"


def correr(args, nombre, rep, opciones=None, titulo=None):
    salida = os.path.join(args.out, f"{nombre}-{rep}.json")
    orden = [os.path.join(args.build, "bench", "relay_bench")] + (opciones or ["--relay", nombre]) + [
        "--out", salida, "--kordlv", os.path.join(args.build, "service", "kordlv")]
    if args.quick:
        orden += ["--seconds", "2", "--burst", "100000", "--pings", "2000", "--idle-seconds", "10"]
    print(f"== repetition {rep + 1}/{args.reps}: {titulo or NOMBRES[nombre]}", flush=True)
    subprocess.run(orden, check=True)
    with open(salida) as f:
        return json.load(f)


# Rows of the table of the agent's own runs: label, run, how to read the
# figure from one run, and a format when the figure is a count.
def filas_propias():
    f = []
    for d in ("ida", "vuelta"):
        sentido = "client→host" if d == "ida" else "host→client"
        f += [
            (f"DEBUG=10: burst {sentido} (records/s)", "agent10", lambda x, d=d: x[f"rafaga_{d}"]["registros_s"]),
            (f"DEBUG=10: burst {sentido}: CPU per record (µs)", "agent10",
             lambda x, d=d: x[f"rafaga_{d}"]["cpu_us_registro"]),
        ]
    for r, rol in (("start", "record by record"), ("start-mcas", "MCAS")):
        f += [
            (f"{rol}: first client, listener open → presentation at the host (ms)", r,
             lambda x: x["primer_cliente"]["escucha_a_presentacion_ms"]),
            (f"{rol}: session start, connect → presentation at the host, p50 (ms)", r,
             lambda x: x["sesiones"]["conexion_a_presentacion_ms"]["p50"]),
            (f"{rol}: session start, connect → presentation at the host, max (ms)", r,
             lambda x: x["sesiones"]["conexion_a_presentacion_ms"]["max"]),
            (f"{rol}: session start, answer sent → first record at the host, p50 (ms)", r,
             lambda x: x["sesiones"]["respuesta_a_registro_ms"]["p50"]),
            (f"{rol}: session start, answer sent → first record at the host, max (ms)", r,
             lambda x: x["sesiones"]["respuesta_a_registro_ms"]["max"]),
            (f"{rol}: session start, clients hung up and come again", r, lambda x: x["sesiones"]["otra_vez"], "{:.0f}"),
        ]
    f += [
        ("MCAS: TMAX of the configuration (ms)", "start-mcas", lambda x: x["tmax_ms"], "{:.0f}"),
        ("100 idle sessions: processor time (% of one core)", "idle", lambda x: x["reposo"]["cpu_pct"]),
        ("100 idle sessions: resident memory (MB)", "idle", lambda x: x["reposo"]["rss_kb"] / 1000),
        ("100 connections, no client: resident memory (MB)", "idle", lambda x: x["reposo"]["rss_sin_clientes_kb"] / 1000),
        ("100 idle sessions: idle span measured (s)", "idle", lambda x: x["reposo"]["segundos"]),
    ]
    return f


def tabla(corridas, tasas):
    lineas = ["| figure | " + " | ".join(NOMBRES[r] for r in RELEVOS) + " |",
              "|---|" + "---:|" * len(RELEVOS)]
    medianas = {}
    for nombre, leer, _ in filas(tasas):
        base = mediana(corridas["socat"], leer)
        celdas = []
        for r in RELEVOS:
            v = mediana(corridas[r], leer)
            medianas.setdefault(r, {})[nombre] = v
            if v is None or base in (None, 0) or r == "socat":
                celdas.append(texto(v))
            else:
                celdas.append(f"{texto(v)} ({v / base:.2f}×)")
        lineas.append(f"| {nombre} | " + " | ".join(celdas) + " |")
    lineas += ["", "| agent MCAS (gathered, compressed, enciphered) | median |", "|---|---:|"]
    for nombre, leer in filas_mcas(tasas):
        v = mediana(corridas["mcas"], leer)
        medianas.setdefault("mcas", {})[nombre] = v
        lineas.append(f"| {nombre} | {texto(v)} |")
    lineas += ["", "| live view (STATUS_PORT, scraped once a second) | off | on | on / off |", "|---|---:|---:|---:|"]
    for nombre, leer, _ in filas(tasas):
        apagada, encendida = mediana(corridas["agent"], leer), mediana(corridas["agent-view"], leer)
        medianas.setdefault("agent-view", {})[nombre] = encendida
        cociente = f"{encendida / apagada:.3f}" if apagada not in (None, 0) and encendida is not None else "-"
        lineas.append(f"| {nombre} | {texto(apagada)} | {texto(encendida)} | {cociente} |")
    lineas += ["", "| agent: DEBUG=10, session start, idle sessions | median |", "|---|---:|"]
    for nombre, r, leer, *formato in filas_propias():
        v = mediana(corridas[r], leer)
        medianas.setdefault(r, {})[nombre] = v
        lineas.append(f"| {nombre} | {formato[0].format(v) if formato and v is not None else texto(v)} |")
    return "\n".join(lineas), medianas


def metas(m, tasas, rss_referencia_kb):
    """The goals: for each, the figure, its value, the goal with the value it
    is held against, and whether it is met."""
    a, s, h = m["agent"], m["socat"], m["haproxy"]
    t = max(tasas)
    k = f"{t // 1000}k/s"
    filas = []

    def meta(figura, valor, objetivo, cumplida):
        filas.append((figura, valor, objetivo, cumplida))

    v = a[f"paced {k}: records/s delivered"]
    meta(f"paced {k}: records/s delivered", texto(v), f"at least 98 % of {t:,}", v >= 0.98 * t)
    v, ref = a[f"paced {k}: one-way p50 (µs)"], s[f"paced {k}: one-way p50 (µs)"]
    meta(f"paced {k}: one-way p50 (µs)", texto(v), f"at most socat's + 10 µs ({texto(ref + 10)})", v <= ref + 10)
    v, ref = a[f"paced {k}: one-way p99 (µs)"], h[f"paced {k}: one-way p99 (µs)"]
    meta(f"paced {k}: one-way p99 (µs)", texto(v), f"at most HAProxy's ({texto(ref)})", v <= ref)
    for x in tasas:
        n = f"paced {x // 1000}k/s: relay CPU per record (µs)"
        meta(n, texto(a[n]), f"at most socat's ({texto(s[n])})", a[n] <= s[n])
    for d in ("client→host", "host→client"):
        n = f"burst {d} (records/s)"
        meta(n, f"{texto(a[n])} ({a[n] / s[n]:.2f}× socat)", f"at least 1.0× socat's ({texto(s[n])})", a[n] >= s[n])
    for d in ("client→host", "host→client"):
        v, ref = m["agent10"][f"DEBUG=10: burst {d} (records/s)"], a[f"burst {d} (records/s)"]
        meta(f"burst {d} at DEBUG=10 (records/s)", f"{texto(v)} ({v / ref:.2f}× DEBUG=0)",
             f"at least 0.5× the agent's at DEBUG=0 ({texto(0.5 * ref)})", v >= 0.5 * ref)
    for r, rol in (("start", "record by record"), ("start-mcas", "MCAS")):
        e = m[r]
        p50 = e[f"{rol}: session start, connect → presentation at the host, p50 (ms)"]
        mx = e[f"{rol}: session start, connect → presentation at the host, max (ms)"]
        meta(f"session start, {rol}: connect → presentation at the host (ms), p50 / max", f"{texto(p50)} / {texto(mx)}",
             "at most 50 ms (the max)", mx <= 50)
        tope = 50 if r == "start" else m["start-mcas"]["MCAS: TMAX of the configuration (ms)"] + 50
        p50 = e[f"{rol}: session start, answer sent → first record at the host, p50 (ms)"]
        mx = e[f"{rol}: session start, answer sent → first record at the host, max (ms)"]
        meta(f"session start, {rol}: answer sent → first record at the host (ms), p50 / max",
             f"{texto(p50)} / {texto(mx)}", "at most 50 ms (the max)" if r == "start" else
             f"at most TMAX + 50 ms ({tope:.0f}, the max)", mx <= tope)
    for r, rol in (("start", "record by record"), ("start-mcas", "MCAS")):
        v = m[r][f"{rol}: first client, listener open → presentation at the host (ms)"]
        meta(f"first client after start-up, {rol}: listener open → presentation at the host (ms)", texto(v),
             "at most 50 ms", v <= 50)
    for d in ("client→host", "host→client"):
        n = f"burst {d} (records/s)"
        v, ref = m["agent-view"][n], a[n]
        meta(f"live view on: {n}", f"{texto(v)} ({v / ref:.3f}× off)", f"at least 0.97× off ({texto(0.97 * ref)})",
             v >= 0.97 * ref)
    for x in tasas:
        n = f"paced {x // 1000}k/s: relay CPU per record (µs)"
        v, ref = m["agent-view"][n], a[n]
        meta(f"live view on: {n}", f"{texto(v)} ({v / ref:.3f}× off)", f"at most 1.03× off ({texto(1.03 * ref)})",
             v <= 1.03 * ref)
    v = m["idle"]["100 idle sessions: processor time (% of one core)"]
    meta("100 idle sessions: processor time (% of one core)", f"{v:.2f}", "under 0.1 %", v < 0.1)
    v = m["idle"]["100 idle sessions: resident memory (MB)"]
    ref = rss_referencia_kb / 1000
    meta("100 idle sessions: resident memory (MB)", texto(v), f"as now: at most 10 % above {texto(ref)}",
         v <= 1.1 * ref)
    return filas


# What the goals table's figures are, below it in relay.md.
NOTA = """Figures of the goals are the medians above. Session start: a client
connects, sends one record at once and the host answers the presentation as
soon as it arrives; "connect → presentation" runs from just before the
client's connect to the presentation's arrival at the host, "answer sent →
first record" from the return of the host's send of its answer to the
arrival of that record (in MCAS, in a block, hence TMAX + 50 ms), over 20
sessions one after another against a running agent (p50 and max of each
run). First client after start-up: the client connects again and again
while the agent starts; the first connect that succeeds marks the listener
open (to within one attempt, some microseconds), and the figure runs from
the start of that connect to the arrival of the client's presentation at
the host: nothing is subtracted. Idle: 100 connections with a client
session standing on each (its first record echoed), then the agent's
processor time (utime + stime of /proc/<pid>/stat, in clock ticks of 10 ms:
one tick is 0.1 % of one core over 10 s, 0.05 % over 20 s) over the idle
span, and VmRSS at its end; "as now" is held against the reference named."""
def grafico(corridas, tasas, ruta):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ejes = plt.subplots(1, len(tasas), figsize=(6 * len(tasas), 4.5), squeeze=False)
    for eje, t in zip(ejes[0], tasas):
        for r in TODOS:
            distribuciones = [pausado(d, t)["distribucion"] for d in corridas[r]]
            if not distribuciones:
                continue
            q = [p[0] for p in distribuciones[0]]
            y = [statistics.median(d[i][1] for d in distribuciones) for i in range(len(q))]
            x = [1 / (1 - v) for v in q]
            eje.plot(x, y, label=NOMBRES[r])
        eje.set_xscale("log")
        eje.set_yscale("log")
        marcas = [2, 10, 100, 1000, 10000, 100000]
        eje.set_xticks(marcas)
        eje.set_xticklabels(["50%", "90%", "99%", "99.9%", "99.99%", "99.999%"])
        eje.set_xlabel("percentile")
        eje.set_ylabel("one-way latency (µs)")
        eje.set_title(f"200-byte records paced at {t} records/s")
        eje.grid(True, which="both", alpha=0.3)
        eje.legend()
    fig.tight_layout()
    fig.savefig(ruta, dpi=90)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--quick", action="store_true",
                   help="2-second paced steps, 100000-record bursts, 10 idle seconds")
    p.add_argument("--rss-reference", type=int, default=RSS_REFERENCIA_KB,
                   help="resident memory (kB) of 100 idle sessions that counts as 'now'")
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)

    corridas = {r: [] for r in TODOS + [n for n, _, _ in PROPIAS]}
    for rep in range(args.reps):
        # Each repetition starts the rotation one relay further on.
        for i in range(len(TODOS)):
            r = TODOS[(rep + i) % len(TODOS)]
            corridas[r].append(correr(args, r, rep))
        for nombre, titulo, opciones in PROPIAS:
            corridas[nombre].append(correr(args, nombre, rep, opciones, titulo))

    tasas = [x["tasa"] for x in corridas["socat"][0]["pausado"]]
    md, medianas = tabla(corridas, tasas)
    cumplidas = metas(medianas, tasas, args.rss_reference)
    md += "\n\n| figure | agent | goal | met |\n|---|---:|---|---|\n" + "\n".join(
        f"| {n} | {v} | {o} | {'yes' if c else 'no'} |" for n, v, o, c in cumplidas)
    md += "\n\n" + NOTA
    cabecera = (f"Medians of {args.reps} repetitions, {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, "
                f"{platform.node()} ({os.cpu_count()} cores, {platform.release()})"
                f"{', quick run' if args.quick else ''}; in brackets each figure's ratio to socat's.")
    with open(os.path.join(args.out, "relay.md"), "w") as f:
        f.write(cabecera + "\n\n" + md + "\n")
    with open(os.path.join(args.out, "relay.json"), "w") as f:
        json.dump({"fecha": datetime.datetime.now().isoformat(timespec="seconds"), "maquina": platform.node(),
                   "nucleos": os.cpu_count(), "nucleo_linux": platform.release(), "repeticiones": args.reps,
                   "rapida": args.quick, "medianas": medianas,
                   "referencia_rss_kb": args.rss_reference, "metas": {n: c for n, _, _, c in cumplidas},
                   "metas_detalle": [{"figura": n, "valor": v, "meta": o, "cumplida": c} for n, v, o, c in cumplidas],
                   "corridas": corridas}, f, indent=1)
    try:
        grafico(corridas, tasas, os.path.join(args.out, "relay.png"))
    except ImportError as e:
        # The figures are written already; only the plot needs matplotlib.
        print(f"relay.png not written ({e}): `make bench-relay` runs /usr/bin/python3, "
              "for which scripts/bench-deps.sh installs python3-matplotlib", file=sys.stderr)
    print()
    print(cabecera)
    print()
    print(md)
    print(f"\n{args.out}/relay.md, relay.json, relay.png")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""relay_bench.py -- runs relay_bench for every relay over several
repetitions (the relays alternate within each one), and makes the medians
into a table with each figure's ratio to socat, a JSON file of the run and a
plot of the latency distributions.

Usage: relay_bench.py --build BUILD_DIR --out OUT_DIR [--reps 3] [--quick]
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
TODOS = RELEVOS + ["mcas"]
NOMBRES = {"direct": "direct", "socat": "socat", "haproxy": "HAProxy", "agent": "agent", "mcas": "agent MCAS"}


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


def correr(args, relevo, rep):
    salida = os.path.join(args.out, f"{relevo}-{rep}.json")
    orden = [os.path.join(args.build, "bench", "relay_bench"), "--relay", relevo, "--out", salida,
             "--kordlv", os.path.join(args.build, "service", "kordlv")]
    if args.quick:
        orden += ["--seconds", "2", "--burst", "100000", "--pings", "2000"]
    print(f"== repetition {rep + 1}/{args.reps}: {NOMBRES[relevo]}", flush=True)
    subprocess.run(orden, check=True)
    with open(salida) as f:
        return json.load(f)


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
    return "\n".join(lineas), medianas


def metas(m, tasas):
    """The goals, each with its figures and whether it is met."""
    a, s, h = m["agent"], m["socat"], m["haproxy"]
    t = max(tasas)
    k = f"{t // 1000}k/s"
    sostenido = a[f"paced {k}: records/s delivered"] >= 0.98 * t
    p50 = a[f"paced {k}: one-way p50 (µs)"] <= s[f"paced {k}: one-way p50 (µs)"] + 10
    p99 = a[f"paced {k}: one-way p99 (µs)"] <= h[f"paced {k}: one-way p99 (µs)"]
    cpu = all(a[f"paced {x // 1000}k/s: relay CPU per record (µs)"] <= s[f"paced {x // 1000}k/s: relay CPU per record (µs)"]
              for x in tasas)
    rafaga = all(a[f"burst {d} (records/s)"] >= s[f"burst {d} (records/s)"] for d in ("client→host", "host→client"))
    return [
        (f"paced {t} records/s held", sostenido),
        (f"paced {k}: p50 at most socat's + 10 µs", p50),
        (f"paced {k}: p99 at most HAProxy's", p99),
        ("relay CPU per record at most socat's at every paced rate", cpu),
        ("burst throughput at least socat's both ways", rafaga),
    ]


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
    p.add_argument("--quick", action="store_true", help="2-second paced steps, 100000-record bursts")
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)

    corridas = {r: [] for r in TODOS}
    for rep in range(args.reps):
        # Each repetition starts the rotation one relay further on.
        for i in range(len(TODOS)):
            r = TODOS[(rep + i) % len(TODOS)]
            corridas[r].append(correr(args, r, rep))

    tasas = [x["tasa"] for x in corridas["socat"][0]["pausado"]]
    md, medianas = tabla(corridas, tasas)
    cumplidas = metas(medianas, tasas)
    md += "\n\n| goal | met |\n|---|---|\n" + "\n".join(f"| {n} | {'yes' if c else 'no'} |" for n, c in cumplidas)
    cabecera = (f"Medians of {args.reps} repetitions, {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, "
                f"{platform.node()} ({os.cpu_count()} cores, {platform.release()})"
                f"{', quick run' if args.quick else ''}; in brackets each figure's ratio to socat's.")
    with open(os.path.join(args.out, "relay.md"), "w") as f:
        f.write(cabecera + "\n\n" + md + "\n")
    with open(os.path.join(args.out, "relay.json"), "w") as f:
        json.dump({"fecha": datetime.datetime.now().isoformat(timespec="seconds"), "maquina": platform.node(),
                   "nucleos": os.cpu_count(), "nucleo_linux": platform.release(), "repeticiones": args.reps,
                   "rapida": args.quick, "medianas": medianas,
                   "metas": {n: c for n, c in cumplidas}, "corridas": corridas}, f, indent=1)
    grafico(corridas, tasas, os.path.join(args.out, "relay.png"))
    print()
    print(cabecera)
    print()
    print(md)
    print(f"\n{args.out}/relay.md, relay.json, relay.png")


if __name__ == "__main__":
    sys.exit(main())

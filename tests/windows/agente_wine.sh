#!/usr/bin/env bash
# agente_wine.sh -- the Windows program under Wine, end to end, against the
# market-host simulator and the client tool of the Linux build on loopback:
#
#  - console mode relays a client session, logs the session's end line with
#    what crossed each way, and ends in order on Ctrl+C, with exit code 0; a
#    second agent started on its root meanwhile ends with 2 and leaves the
#    first one's log and session counter alone;
#  - against a host that keeps its connection open when the agent ends its
#    side (korhost -m): a client that leaves ends its session, the listener
#    opens again and the next client is served; Ctrl+C with a session
#    standing ends the agent within 2 s;
#  - as a service of Wine's service manager it installs (start type and
#    DEPENDENCIAS), starts, relays a session, changes its start type, stops
#    in order within 2 s though a session stands with a host that keeps its
#    connection open (the stop waits for it), and is removed (the shutdown control
#    is the system's alone: the manager refuses it from a program);
#  - the service actions that fail give 255 and their texts;
#  - --version and --check answer without starting anything;
#  - the live view (STATUS_PORT) serves /metrics and /status.json to curl
#    on the Linux side, with the session's counts.
#
# Every wait is for a line, a file or a state, within a time limit. Only
# the processes started here are ended, by pid, and only this run's Wine
# prefix. Ends with "N passed, N failed".
#
# Usage: agente_wine.sh KORDLV_EXE CONSULTA_EXE KORHOST KORCLIENTE WORK_DIR WINE_SH
set -uo pipefail

kordlv_exe=$1
consulta_exe=$2
korhost=$3
korcliente=$4
obra=$5
wine_sh=$6

prefijo=$obra/wine
raiz=$obra/raiz
log=$raiz/log/KORDLV.log
. "$(dirname "$0")/../common/comprobaciones.sh"

export WINEPREFIX=$prefijo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe="

terminar() {
  exec 9>&-
  for pid in "${pids[@]}"; do
    kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  "$wine_sh" "$prefijo" terminar
}
trap terminar EXIT

# kordlv ARGS...: the Windows program, run to its end (the service name
# comes first, as the command line wants it); its output in
# $obra/salida.txt, its exit code in $rc (124 when it has not ended within
# 120 s).
kordlv() {
  (cd "$raiz/bin" && timeout 120 wine ./kordlv.exe "$@") >"$obra/salida.txt" 2>&1
  rc=$?
}

consulta() { wine "$consulta_exe" KORDLV "$@" 2>/dev/null | tr -d '\r'; }

# simulador FILE ARGS...: the market host with ARGS, its output in FILE;
# true once it is ready.
simulador() {
  local salida=$1
  shift
  "$korhost" "$@" >"$salida" 2>&1 &
  pids+=($!)
  esperar_texto "$salida" "korhost: ready" 30
}

# consola_en FILE: the agent in console mode, its output in FILE; the pid
# (Wine's, which Ctrl+C reaches) in $consola.
consola_en() {
  (cd "$raiz/bin" && exec wine ./kordlv.exe KORDLV -d) >"$1" 2>&1 &
  consola=$!
}

# esperar_fin PID SECONDS: waits for the process to end; false (and the
# process killed) when it has not ended in time.
esperar_fin() {
  local limite=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    if [ $SECONDS -ge $limite ]; then
      kill -KILL "$1" 2>/dev/null
      echo "  (process $1 still running after $2 s: killed)"
      return 1
    fi
    sleep 0.05
  done
}

# ms_linea FILE TEXT: the time of day, in milliseconds, of the first line of
# the agent's log FILE that holds TEXT (the line begins HHMMSS.mmm).
ms_linea() {
  local l
  l=$(grep -F -m1 -- "$2" "$1") || return 1
  echo $(((10#${l:0:2} * 3600 + 10#${l:2:2} * 60 + 10#${l:4:2}) * 1000 + 10#${l:7:3}))
}

# duracion_parada FILE: milliseconds from the stop request to the end of the
# ordered shutdown, by the agent's log; empty when either line is missing.
duracion_parada() {
  local desde hasta
  desde=$(ms_linea "$1" "Service control stop requested") || return 0
  hasta=$(ms_linea "$1" "==>Shutting down") || return 0
  [ "$hasta" -lt "$desde" ] && hasta=$((hasta + 86400000))
  echo $((hasta - desde))
}

# en_pie PORT: a client session that stands (two records a second, each
# echoed) until the agent hangs it up, retried while the agent does not
# listen; its pid in $cliente_en_pie once the host has answered its
# presentation.
en_pie() {
  local antes limite
  antes=$(grep -c "presentation of agent" "$obra/korhost_abierto.txt")
  limite=$((SECONDS + 30))
  while [ $SECONDS -lt $limite ]; do
    "$korcliente" -p "$1" -n 100000 -r 2 -w 0 -q >"$obra/en_pie.txt" 2>&1 &
    cliente_en_pie=$!
    while kill -0 "$cliente_en_pie" 2>/dev/null && [ $SECONDS -lt $limite ]; do
      if [ "$(grep -c "presentation of agent" "$obra/korhost_abierto.txt")" -gt "$antes" ]; then
        pids+=("$cliente_en_pie")
        return 0
      fi
      sleep 0.2
    done
    kill "$cliente_en_pie" 2>/dev/null
    wait "$cliente_en_pie"
    sleep 0.5
  done
  echo "  (no session stood in 30 s)"
  return 1
}

mkdir -p "$obra"
rm -rf "$raiz" "$obra/mantener"
mkdir -p "$raiz/bin"
cp "$kordlv_exe" "$raiz/bin/kordlv.exe"
puerto_host=$(puerto_libre)
puerto_local=$(puerto_libre)
puerto_vista=$(puerto_libre)
configurar() {
  cat >"$raiz/bin/KORDLV.cfg" <<EOF
[KORDLV]
DEBUG=10
STARTTIME=00:00:00
ENDTIME=23:59:59
IP_KOR_1=127.0.0.1
ROL=MCAS
CONEXIONES=1
IPSOURCE_1=127.0.0.1
PORTSOURCE_1=$puerto_local
PORTTARGET_1=$puerto_host
TYPESOURCE_1=0
ROLINTERNO_1=G
TRECONEXION=1
STATUS_PORT=$puerto_vista
$1
EOF
}

# esperar_http PATH REGEX SECONDS: the live view's PATH, read with curl
# until a line matches REGEX; false after SECONDS.
esperar_http() {
  local limite=$((SECONDS + $3))
  while [ $SECONDS -lt $limite ]; do
    curl -s --max-time 5 "http://127.0.0.1:$puerto_vista$1" >"$obra/vista.txt" 2>/dev/null &&
      grep -qE -- "$2" "$obra/vista.txt" && return 0
    sleep 0.2
  done
  echo "  (last answer of $1:)"
  head -c 2000 "$obra/vista.txt" | sed 's/^/    /'
  return 1
}
configurar ""

echo "== Wine prefix $prefijo"
"$wine_sh" "$prefijo" preparar >"$obra/wineboot.txt" 2>&1 || { mal "Wine prefix made"; exit 1; }

echo "== market host (Linux) on 127.0.0.1:$puerto_host"
simulador "$obra/korhost.txt" -p "$puerto_host" -q || { mal "market host ready"; exit 1; }

echo "== console mode"
consola_en "$obra/consola.txt"
verificar "console mode: a client session is relayed through the agent" cliente "$korcliente" "$puerto_local" 5
# Its end line: the 5 records of 100 bytes each way, and the host's answer
# (43 bytes) towards the client.
verificar "console mode: the session's end line holds what crossed each way" \
  esperar_texto "$log" "host->cliente registros=6 bytes=543 causa=cliente cerro" 10
verificar "console mode: the session's end line names the connection, the client, its code and session" \
  grep -qE "==>FIN SESION conexion=1 cliente=127\.0\.0\.1:[0-9]+ codigo=KOR1 sesion=[0-9]{10} cifrada=no duracion=[0-9]+\.[0-9]{3}s cliente->host registros=5 bytes=500 host->cliente registros=6 bytes=543 causa=cliente cerro" "$log"
verificar "console mode: the live view serves /metrics with the session's 5 records" \
  esperar_http /metrics '^kordlv_records_total\{connection="1",port="'"$puerto_local"'",[^}]*direction="client_to_host"\} 5$' 15
verificar "console mode: /metrics holds the build's version" \
  grep -qE '^kordlv_build_info\{version="[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+"\} 1$' "$obra/vista.txt"
verificar "console mode: the live view serves /status.json with the session started" \
  esperar_http /status.json '"connection":1,"port":'"$puerto_local"',.*"sessions_started":1,' 15
verificar "console mode: the live view refuses a POST" \
  test "$(curl -s -o /dev/null -w '%{http_code}' -X POST -d x=1 "http://127.0.0.1:$puerto_vista/metrics")" = 405
verificar "console mode: the version resource is read" \
  esperar_texto "$log" "kordlv.exe;" 5
verificar "console mode: the version is the program's own" \
  grep -qE "kordlv\.exe;[^;]*;[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+;" "$log"
grep -E "kordlv\.exe;[^;]*;" "$log" | head -1 | sed 's/^/  /'
# One agent per root: a second one on the same root ends at once with 2 and
# touches nothing of the first one's.
sesiones_antes=$(test -e "$raiz/data/sesiones.dat" && echo si)
kordlv KORDLV -d
verificar "console mode: a second agent on the same root ends with 2 (got $rc)" test "$rc" -eq 2
verificar "console mode: and says an agent runs on the root" \
  grep -q "^ERROR: ya corre un agente en la raiz .*; este no se inicia" "$obra/salida.txt"
verificar "console mode: the first agent's log has no line of the second" \
  test "$(grep -c "Iniciando\.\.\." "$log")" -eq 1
verificar "console mode: the first agent's session counter stays" \
  test "$sesiones_antes" = si -a -e "$raiz/data/sesiones.dat"
verificar "console mode: the first agent still relays a client session" cliente "$korcliente" "$puerto_local" 5
kill -INT "$consola"
wait "$consola"
rc=$?
verificar "console mode: Ctrl+C ends the agent with 0 (got $rc)" test "$rc" -eq 0
verificar "console mode: the stop request is logged" grep -qF "Service control stop requested" "$log"
verificar "console mode: the shutdown ran in order" grep -qF "==>Shutting down" "$log"
verificar "console mode: the session counter's file is gone" test ! -e "$raiz/data/sesiones.dat"
mv "$log" "$obra/consola.log"

echo "== command line: --version and --check"
kordlv --version
verificar "--version: ends with 0 (got $rc)" test "$rc" -eq 0
verificar "--version: prints the version and the build" \
  grep -qE "kordlv\.exe [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+ build " "$obra/salida.txt"
kordlv KORDLV --check
verificar "--check: a sound configuration passes with 0 (got $rc)" test "$rc" -eq 0
verificar "--check: it says the agent would serve" grep -qF "RESULTADO: el agente arrancaria y atenderia" "$obra/salida.txt"
configurar "STARTIME=09:00:00
PORTSOURCE_1=0"
kordlv KORDLV -C
verificar "--check: a broken configuration fails with 2 (got $rc)" test "$rc" -eq 2
verificar "--check: the misspelt key and its nearest" \
  grep -qF "AVISO: clave desconocida STARTIME en [KORDLV], no se usa (quiso decir STARTTIME?)" "$obra/salida.txt"
verificar "--check: the connection without a listening port" \
  grep -qF "ERROR: conexion 1 sin PORTSOURCE_1" "$obra/salida.txt"
verificar "--check: no log is written" test ! -e "$log"
configurar ""

# A host that never closes first: when the agent ends a session's connection
# it must not wait for the host's end of stream to end its own reader.
echo "== a host that keeps its connection open"
puerto_host_abierto=$(puerto_libre)
simulador "$obra/korhost_abierto.txt" -p "$puerto_host_abierto" -q -m -h 0 || { mal "market host (-m) ready"; exit 1; }
puerto_host=$puerto_host_abierto
configurar ""
consola_en "$obra/consola_abierto.txt"
verificar "open host: a client session is relayed" cliente "$korcliente" "$puerto_local" 5
verificar "open host: the host keeps the connection the agent ended" \
  esperar_texto "$obra/korhost_abierto.txt" "kept open until the simulator stops" 10
verificar "open host: the client's session ends" esperar_texto "$log" "descuenta CA" 10
verificar "open host: the listener opens again and the next client is served" cliente "$korcliente" "$puerto_local" 5
verificar "open host: a session stands" en_pie "$puerto_local"
kill -INT "$consola"
verificar "open host: Ctrl+C with a session standing ends the agent" esperar_fin "$consola" 30
wait "$consola"
rc=$?
verificar "open host: the agent ended with 0 (got $rc)" test "$rc" -eq 0
ms=$(duracion_parada "$log")
verificar "open host: the stop took under 2 s (${ms:-?} ms)" test "${ms:-99999}" -lt 2000
verificar "open host: the standing client is hung up" esperar_fin "$cliente_en_pie" 10
mv "$log" "$obra/consola_abierto.log"

# Wine ends a prefix, with the services it runs, once its last program has
# ended: a program that waits on its input keeps it up while the service
# runs between the actions.
mkfifo "$obra/mantener"
wine "$consulta_exe" KORDLV mantener <"$obra/mantener" >/dev/null 2>&1 &
pids+=($!)
exec 9>"$obra/mantener"

echo "== service: install with DEPENDENCIAS, then without"
configurar "DEPENDENCIAS=KorPrimero,KorSegundo"
kordlv KORDLV -i 3
verificar "install with dependencies gives 0 (got $rc)" test "$rc" -eq 0
config=$(consulta config)
echo "  $config"
verificar "installed on demand, with both dependencies, the program's own quoted path" \
  grep -qE '^START=3 DEPENDS=KorPrimero,KorSegundo PATH="[^"]*kordlv\.exe"$' <<<"$config"
kordlv KORDLV -i 3
verificar "a second install gives 255 (got $rc)" test "$rc" -eq 255
verificar "a second install says insert" grep -q "^insert: " "$obra/salida.txt"
kordlv KORDLV -r
verificar "remove gives 0 (got $rc)" test "$rc" -eq 0
configurar ""
kordlv KORDLV -i 3
config=$(consulta config)
verificar "installed again, without dependencies" grep -qE '^START=3 DEPENDS= ' <<<"$config"

echo "== service: start, relay, start type, stop"
kordlv KORDLV -s
verificar "start gives 0 (got $rc)" test "$rc" -eq 0
verificar "start returns once the service runs" grep -q "^STATE=4 " <<<"$(consulta estado)"
verificar "the service runs the agent in service mode" esperar_texto "$log" "==>Iniciando:KORDLV" 30
verificar "service: a client session is relayed through the agent" cliente "$korcliente" "$puerto_local" 7
kordlv KORDLV -t 4
verificar "start type change gives 0 (got $rc)" test "$rc" -eq 0
verificar "the start type is now disabled" grep -q "^START=4 " <<<"$(consulta config)"
verificar "service: a session stands (its host keeps its connection open)" en_pie "$puerto_local"
kordlv KORDLV -k
verificar "stop gives 0 (got $rc)" test "$rc" -eq 0
verificar "stop returns once the service has stopped" grep -q "^STATE=1 EXIT=0 " <<<"$(consulta estado)"
verificar "the stop request is logged" grep -qF "Service control stop requested" "$log"
verificar "the ordered shutdown had ended when stop returned" grep -qF "==>Shutting down" "$log"
ms=$(duracion_parada "$log")
verificar "the stop with a session standing took under 2 s (${ms:-?} ms)" test "${ms:-99999}" -lt 2000
verificar "the standing client is hung up" esperar_fin "$cliente_en_pie" 10
verificar "the service process ended its run" esperar_texto "$log" "==>Servicio detenido" 30
verificar "the session counter's file is gone" test ! -e "$raiz/data/sesiones.dat"
kordlv KORDLV -k
verificar "stopping a stopped service gives 255 (got $rc)" test "$rc" -eq 255
verificar "and says stop" grep -q "^stop: " "$obra/salida.txt"
mv "$log" "$obra/servicio.log"

echo "== service: remove"
kordlv KORDLV -r
verificar "remove gives 0 (got $rc)" test "$rc" -eq 0
verificar "the service is gone" grep -q "^ERROR OpenService" <<<"$(consulta estado)"
kordlv KORDLV -r
verificar "removing it again gives 255 (got $rc)" test "$rc" -eq 255
verificar "and says remove" grep -q "^remove: " "$obra/salida.txt"
kordlv KORDLV -s
verificar "starting a service not installed gives 255 (got $rc)" test "$rc" -eq 255
verificar "and says start" grep -q "^start: " "$obra/salida.txt"
kordlv KORDLV -t 2
verificar "a start type for a service not installed gives 255 (got $rc)" test "$rc" -eq 255
verificar "and says set startup" grep -q "^set startup: " "$obra/salida.txt"
kordlv
verificar "started without -d outside the service manager: 255, a failure (got $rc)" test "$rc" -eq 255
verificar "and says it cannot start the service" grep -q "^No es posible iniciar el servicio: " "$obra/salida.txt"

echo "$pasaron passed, $fallaron failed"
[ "$fallaron" -eq 0 ]

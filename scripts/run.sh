#!/usr/bin/env bash
# A live relay on this machine: the market-host simulator, the agent in
# console mode on the bundled configuration, and a short client session
# through it; then all three are stopped by their pids.
#
# Usage: scripts/run.sh BUILD_DIR RUN_DIR
set -uo pipefail

build=$1
run=$2
mkdir -p "$run/bin"
cp "$build/service/kordlv" "$build/tools/korhost/korhost" "$build/tools/korcliente/korcliente" "$run/bin/"
# The bundled configuration, with the whole day as its trading window: a
# demonstration outside 08:00-20:00 would otherwise wait for the window.
sed -e 's/^STARTTIME=.*/STARTTIME=00:00:00/' -e 's/^ENDTIME=.*/ENDTIME=23:59:59/' \
  config/KORDLV.cfg > "$run/bin/KORDLV.cfg"

host_pid=
agente_pid=
parar() {
  [ -n "$agente_pid" ] && kill -INT "$agente_pid" 2>/dev/null && wait "$agente_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill -INT "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
}
trap parar EXIT

echo "== korhost (market-host simulator) on port 5700"
"$run/bin/korhost" -p 5700 -q &
host_pid=$!

echo "== kordlv KORDLV -d (console mode); its messages go to $run/agente.txt"
(cd "$run/bin" && exec ./kordlv KORDLV -d) > "$run/agente.txt" 2>&1 &
agente_pid=$!

# The agent opens its listener once it has reached the host: the client
# retries while it cannot connect (exit status 2).
echo "== korcliente: 10 records through connection 1 (port 5701)"
rc=2
for _ in $(seq 1 60); do
  "$run/bin/korcliente" -p 5701 -n 10 -r 20 -w 5
  rc=$?
  [ $rc -ne 2 ] && break
  sleep 0.5
done

parar
trap - EXIT
agente_rc=$(wait "$agente_pid" 2>/dev/null; echo $?)
echo "== stopped korcliente, kordlv and korhost; log: $run/log/KORDLV.log"
exit $rc

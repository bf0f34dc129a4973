# comun.sh -- what the package tests share (sourced): counted checks, waits
# for a line, the market-host simulator on a free loopback port, the
# shipped configuration turned into a test one, and a client session.
# Only the processes started here are ended, by pid.

. "$(dirname "${BASH_SOURCE[0]}")/../common/comprobaciones.sh"

# iniciar_host KORHOST DIR: the simulator on a port of the system's choice,
# given back in $puerto_host once it is ready.
iniciar_host() {
  "$1" -p 0 -q >"$2/korhost.txt" 2>&1 &
  pids+=($!)
  esperar_texto "$2/korhost.txt" "korhost: ready" 30 || return 1
  puerto_host=$(sed -n 's/^korhost: listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$2/korhost.txt")
  [ -n "$puerto_host" ]
}

# configurar_prueba CFG LOCAL_PORT HOST_PORT: the shipped configuration CFG,
# rewritten in place, for one connection from LOCAL_PORT to the simulator
# on HOST_PORT, every host address on loopback, and the whole day as its
# trading window. The shipped values of these keys give way to the test's.
configurar_prueba() {
  local claves='STARTTIME|ENDTIME|IP_KOR_[123]|CONEXIONES|IPSOURCE_1|PORTSOURCE_1|PORTTARGET_1|TYPESOURCE_1|ROLINTERNO_1|TRECONEXION'
  sed -E -e "/^($claves)=/d" \
    -e "/^\[KORDLV\]/a STARTTIME=00:00:00\nENDTIME=23:59:59\nIP_KOR_1=127.0.0.1\nIP_KOR_2=127.0.0.1\nIP_KOR_3=127.0.0.1\nCONEXIONES=1\nIPSOURCE_1=127.0.0.1\nPORTSOURCE_1=$2\nPORTTARGET_1=$3\nTYPESOURCE_1=0\nROLINTERNO_1=G\nTRECONEXION=1" \
    "$1" >"$1.prueba" && mv "$1.prueba" "$1"
}

# disposicion RAIZ SEP EXT PRUEBA: the unpacked root holds the three
# programs (named with EXT, each passing `test PRUEBA`), the configuration,
# and empty log and data folders; SEP is the separator the texts show.
disposicion() {
  local raiz=$1 sep=$2 ext=$3 prueba=$4 programa
  for programa in kordlv korhost korcliente; do
    verificar "bin$sep$programa$ext is there" test "$prueba" "$raiz/bin/$programa$ext"
  done
  verificar "bin${sep}KORDLV.cfg is there" test -f "$raiz/bin/KORDLV.cfg"
  verificar "log$sep is there, empty" test -d "$raiz/log" -a -z "$(ls -A "$raiz/log" 2>/dev/null)"
  verificar "data$sep is there, empty" test -d "$raiz/data" -a -z "$(ls -A "$raiz/data" 2>/dev/null)"
}

# relevo_empaquetado RAIZ KORCLIENTE PUERTO SEÑAL SEP COMMAND...: the agent
# started by COMMAND (from another folder: it finds its root itself) relays
# a client session on PUERTO, keeps its log, session counter and session
# number under RAIZ, and SEÑAL (TERM or INT) ends it with 0, its counter
# removed. SEP is the folder separator the checks' texts show.
relevo_empaquetado() {
  local raiz=$1 korcliente=$2 puerto=$3 senal=$4 sep=$5 agente rc
  shift 5
  (cd "$obra" && exec "$@") >"$obra/agente.txt" 2>&1 &
  agente=$!
  pids+=($agente)
  verificar "a client session is relayed through the packaged agent" cliente "$korcliente" "$puerto" 5
  verificar "the agent logs in its root's log$sep" esperar_texto "$raiz/log/KORDLV.log" "Iniciando" 5
  verificar "the session counter's file is in its root's data$sep" test -e "$raiz/data/sesiones.dat"
  verificar "the session number is kept in its root" grep -q '^0000000001' "$raiz/DLV.id"
  kill -"$senal" "$agente"
  wait "$agente"
  rc=$?
  pids=("${pids[@]/$agente/}")
  verificar "SIG$senal ends the agent with 0 (got $rc)" test "$rc" -eq 0
  verificar "the session counter's file is gone" test ! -e "$raiz/data/sesiones.dat"
}

# un_deb DIR: the one .deb in DIR, in $deb; the test fails without one.
un_deb() {
  local debs=("$1"/*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAILED: one .deb in $1 (found: ${debs[*]})"
    exit 1
  fi
  deb=${debs[0]}
}

# Ends the processes started here, the agent first.
terminar_procesos() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  pids=()
}

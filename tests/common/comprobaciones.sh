# comprobaciones.sh -- what the end-to-end shell tests share (sourced):
# counted checks, a wait for a line in a file, a free loopback port and a
# client session.

pasaron=0
fallaron=0
pids=()

ok() {
  echo "ok: $1"
  pasaron=$((pasaron + 1))
}
mal() {
  echo "FAILED: $1"
  fallaron=$((fallaron + 1))
}
# verificar TEXT COMMAND...: one check.
verificar() {
  local texto=$1
  shift
  if "$@"; then ok "$texto"; else mal "$texto"; fi
}
# no_contiene FILE REGEX: no line of FILE matches.
no_contiene() { ! grep -qE -- "$2" "$1"; }

# esperar_texto FILE TEXT [SECONDS]: the file holds TEXT (fixed string).
esperar_texto() {
  local limite=$((SECONDS + ${3:-60}))
  while [ $SECONDS -lt $limite ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "  (no \"$2\" in $1 after ${3:-60} s)"
  return 1
}

# A loopback port where nothing listens now.
puerto_libre() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# cliente KORCLIENTE PORT COUNT: a client session, retried while the agent
# does not listen yet (korcliente's status 2); true when every record came
# back.
cliente() {
  local intento salida
  for intento in $(seq 1 60); do
    salida=$("$1" -p "$2" -n "$3" -r 0 -w 15 -q 2>&1)
    [ $? -ne 2 ] && break
    sleep 0.5
  done
  echo "$salida" | sed 's/^/  korcliente: /'
  grep -qx "records matched: $3" <<<"$salida"
}

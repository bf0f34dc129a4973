#!/usr/bin/env bash
# paquete_deb_instalado.sh -- the Debian package installed for real with
# dpkg, its maintainer scripts run, in a private mount and network namespace
# where /etc, /opt, /var and /usr (and /lib when it is a folder of its own)
# are overlays on a tmpfs: the machine itself is left untouched, and the
# namespace has a loopback of its own.
#
#  - dpkg -i makes the system user kordlv, gives it log/, data/ and the
#    session-number file, lets it read the configuration, and installs the
#    unit without enabling it;
#  - the agent, run as the unit runs it (user kordlv, working directory the
#    root), relays a client session and writes its log, data and session
#    number;
#  - dpkg -r keeps the log and the configuration; dpkg -P removes the root
#    and keeps the user; a configuration edited by hand survives a
#    reinstall.
#
# Needs root and namespaces: without them it says why and ends with 77
# (skipped). Ends with "N passed, N failed".
#
# Usage: paquete_deb_instalado.sh PACKAGE_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/comun.sh"

omitir() {
  echo "SKIPPED: $1"
  exit 77
}

if [ "${KOR_ESPACIO_PRIVADO:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || omitir "dpkg -i needs root"
  for programa in unshare setpriv findmnt dpkg; do
    command -v $programa >/dev/null || omitir "no $programa"
  done
  unshare --mount --net --propagation private true 2>/dev/null || omitir "no private namespaces here"
  KOR_ESPACIO_PRIVADO=1 exec unshare --mount --net --propagation private bash "$0" "$@"
fi

obra=$2
un_deb "$1"
raiz=/opt/kordlv

# The overlays: nothing below may reach the machine's own files, so any
# failure here ends the run before dpkg is called.
capas=$obra/capas
mkdir -p "$capas"
mount -t tmpfs tmpfs "$capas" || omitir "cannot mount a tmpfs"
carpetas=(/etc /opt /var /usr)
[ -L /lib ] || carpetas+=(/lib)
for carpeta in "${carpetas[@]}"; do
  [ -d "$carpeta" ] || omitir "no $carpeta"
  mkdir -p "$capas/arriba$carpeta" "$capas/trabajo$carpeta"
  mount -t overlay overlay -o "lowerdir=$carpeta,upperdir=$capas/arriba$carpeta,workdir=$capas/trabajo$carpeta" \
    "$carpeta" 2>/dev/null || omitir "cannot mount an overlay on $carpeta"
  [ "$(findmnt -n -o FSTYPE --target "$carpeta" | tail -1)" = overlay ] || omitir "no overlay on $carpeta"
done
command -v ip >/dev/null && ip link set lo up || omitir "no loopback in the namespace"
trap terminar_procesos EXIT

dueno() { [ "$(stat -c %U:%G "$1")" = "$2" ]; }
permisos() { [ "$(stat -c %a "$1")" = "$2" ]; }

echo "== dpkg -i $deb"
verificar "dpkg -i installs it" dpkg -i "$deb"
usuario=$(getent passwd kordlv)
echo "  $usuario"
verificar "the system user kordlv exists" test -n "$usuario"
verificar "kordlv is a system user" test "$(echo "$usuario" | cut -d: -f3)" -lt 1000
verificar "kordlv has no login shell" test "$(echo "$usuario" | cut -d: -f7)" = /usr/sbin/nologin
ls -la "$raiz" "$raiz/bin" | sed 's/^/  /'
verificar "log/ belongs to kordlv" dueno "$raiz/log" kordlv:kordlv
verificar "data/ belongs to kordlv" dueno "$raiz/data" kordlv:kordlv
verificar "DLV.id belongs to kordlv" dueno "$raiz/DLV.id" kordlv:kordlv
de_root() { dueno "$raiz" root:root && dueno "$raiz/bin" root:root; }
verificar "the root and bin/ stay root's" de_root
verificar "KORDLV.cfg is readable by kordlv's group only" permisos "$raiz/bin/KORDLV.cfg" 640
verificar "KORDLV.cfg's group is kordlv" dueno "$raiz/bin/KORDLV.cfg" root:kordlv
verificar "the unit is installed" test -f /lib/systemd/system/kordlv.service
habilitada=$(find /etc/systemd/system -name kordlv.service 2>/dev/null)
verificar "the unit is not enabled" test -z "$habilitada"

echo "== the agent as the unit runs it"
iniciar_host "$raiz/bin/korhost" "$obra" || { mal "the installed simulator is ready"; exit 1; }
puerto_local=$(puerto_libre)
configurar_prueba "$raiz/bin/KORDLV.cfg" "$puerto_local" "$puerto_host"
(cd "$raiz" && exec setpriv --reuid=kordlv --regid=kordlv --init-groups "$raiz/bin/kordlv" KORDLV -d) \
  >"$obra/agente.txt" 2>&1 &
agente=$!
pids+=($agente)
verificar "a client session is relayed by the agent running as kordlv" \
  cliente "$raiz/bin/korcliente" "$puerto_local" 5
verificar "its log is written" esperar_texto "$raiz/log/KORDLV.log" "Iniciando" 5
verificar "its log belongs to kordlv" dueno "$raiz/log/KORDLV.log" kordlv:kordlv
verificar "the session counter's file is in data/" test -e "$raiz/data/sesiones.dat"
verificar "the session number is written" grep -q '^0000000001' "$raiz/DLV.id"
kill -TERM "$agente"
wait "$agente"
rc=$?
pids=("${pids[@]/$agente/}")
verificar "SIGTERM ends the agent with 0 (got $rc)" test "$rc" -eq 0

echo "== dpkg -r, dpkg -P"
verificar "dpkg -r removes it" dpkg -r kordlv
verificar "the program is gone" test ! -e "$raiz/bin/kordlv"
verificar "the unit is gone" test ! -e /lib/systemd/system/kordlv.service
verificar "the log is kept" test -f "$raiz/log/KORDLV.log"
verificar "the configuration is kept" test -f "$raiz/bin/KORDLV.cfg"
verificar "dpkg -P purges it" dpkg -P kordlv
verificar "the root is gone" test ! -e "$raiz"
verificar "the system user is kept" getent passwd kordlv

echo "== reinstalled, with the configuration edited"
verificar "dpkg -i installs it again" dpkg -i "$deb"
echo "; edited by hand" >>"$raiz/bin/KORDLV.cfg"
verificar "dpkg -i over it" dpkg -i "$deb"
verificar "the edited configuration is kept" grep -qx "; edited by hand" "$raiz/bin/KORDLV.cfg"

echo "$pasaron passed, $fallaron failed"
[ "$fallaron" -eq 0 ]

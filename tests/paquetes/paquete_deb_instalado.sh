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
#  - the log folder is 0750 and the log 0640 even under a umask of 000;
#  - the maintainer scripts' decisions about the unit, as they are taken
#    under systemd: no systemd can run in the namespace, so /run/systemd/system
#    is made in an overlay on /run and a stand-in for systemctl on PATH
#    (called by the real deb-systemd-invoke) runs the installed unit's
#    ExecStart as its User: a fresh install starts nothing, an upgrade with
#    the unit stopped leaves it stopped, an upgrade with it running restarts
#    it on the new program, dpkg -r stops it;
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
carpetas=(/etc /opt /var /usr /run)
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

# What the maintainer scripts see of systemd: its runtime folder, and
# systemctl on PATH, recording every call in $llamadas. A policy-rc.d that
# forbids starting services (containers have one) is taken out of the
# namespace's /usr, as on a machine that runs systemd.
mkdir -p /run/systemd/system
rm -f /usr/sbin/policy-rc.d
sustituto=$obra/sustituto
llamadas=$obra/systemctl.txt
estado_unidad=$obra/unidad
rm -rf "$sustituto" "$estado_unidad" "$llamadas"
mkdir -p "$sustituto" "$estado_unidad"
cat >"$sustituto/systemctl" <<EOS
#!/usr/bin/env bash
# A stand-in for systemctl: the one unit kordlv.service, run from its
# installed unit file; its main process's pid in $estado_unidad/pid.
echo "\$*" >>"$llamadas"
pid_archivo=$estado_unidad/pid
unidad=/lib/systemd/system/kordlv.service
vivo() {
  local pid
  pid=\$(cat "\$pid_archivo" 2>/dev/null) || return 1
  [ -d /proc/\$pid ] && ! grep -q '^State:.*Z' /proc/\$pid/status 2>/dev/null
}
valor() { sed -n "s/^\$1=//p" "\$unidad" | head -1; }
iniciar() {
  vivo && return 0
  (cd "\$(valor WorkingDirectory)" &&
    exec setsid setpriv --reuid="\$(valor User)" --regid="\$(valor Group)" --init-groups \$(valor ExecStart)) \
    </dev/null >>"$estado_unidad/salida.txt" 2>&1 &
  echo \$! >"\$pid_archivo"
}
detener() {
  vivo || return 0
  local pid limite=\$((SECONDS + 30))
  pid=\$(cat "\$pid_archivo")
  kill -TERM "\$pid"
  while vivo && [ \$SECONDS -lt \$limite ]; do sleep 0.1; done
  rm -f "\$pid_archivo"
}
accion=
for palabra in "\$@"; do
  case \$palabra in
    -*) ;;
    *) accion=\$palabra; break ;;
  esac
done
case \$accion in
  is-active) vivo ;;
  is-enabled) echo disabled; exit 1 ;;
  start) iniciar ;;
  stop) detener ;;
  restart) detener; iniciar ;;
  try-restart) if vivo; then detener; iniciar; fi ;;
  *) exit 0 ;;
esac
EOS
chmod +x "$sustituto/systemctl"
export PATH="$sustituto:$PATH"
# The agent the stand-in started, if it still runs, goes at the end too.
trap 'systemctl stop kordlv.service; terminar_procesos' EXIT
# The agent the stand-in runs, if any.
pid_unidad() { cat "$estado_unidad/pid" 2>/dev/null; }
unidad_activa() { systemctl is-active kordlv.service; }
unidad_inactiva() { ! systemctl is-active kordlv.service; }
llamadas_a() { grep -cE -- "$1" "$llamadas" 2>/dev/null; }
# version_nueva N: the package again with its version raised by N steps.
version_nueva() {
  local dir=$obra/version$1
  rm -rf "$dir" && dpkg-deb -R "$deb" "$dir" &&
    sed -i "s/^Version: .*/&+prueba$1/" "$dir/DEBIAN/control" &&
    dpkg-deb --root-owner-group -b "$dir" "$obra/kordlv-prueba$1.deb" >/dev/null &&
    echo "$obra/kordlv-prueba$1.deb"
}

echo "== dpkg -i $deb"
verificar "dpkg -i installs it" dpkg -i "$deb"
verificar "the fresh install reloads systemd" test "$(llamadas_a 'daemon-reload')" -ge 1
verificar "the fresh install starts nothing" test "$(llamadas_a 'start|restart')" -eq 0
verificar "the unit is not running after a fresh install" unidad_inactiva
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
(cd "$raiz" && umask 000 && exec setpriv --reuid=kordlv --regid=kordlv --init-groups "$raiz/bin/kordlv" KORDLV -d) \
  >"$obra/agente.txt" 2>&1 &
agente=$!
pids+=($agente)
verificar "a client session is relayed by the agent running as kordlv" \
  cliente "$raiz/bin/korcliente" "$puerto_local" 5
verificar "its log is written" esperar_texto "$raiz/log/KORDLV.log" "Iniciando" 5
verificar "its log belongs to kordlv" dueno "$raiz/log/KORDLV.log" kordlv:kordlv
verificar "its log is the owner's and group's only, under a umask of 000 (640)" permisos "$raiz/log/KORDLV.log" 640
verificar "the log folder is the owner's and group's only (750)" permisos "$raiz/log" 750
verificar "the session counter's file is in data/" test -e "$raiz/data/sesiones.dat"
verificar "the session number is written" grep -q '^0000000001' "$raiz/DLV.id"
kill -TERM "$agente"
wait "$agente"
rc=$?
pids=("${pids[@]/$agente/}")
verificar "SIGTERM ends the agent with 0 (got $rc)" test "$rc" -eq 0

echo "== upgrades"
nueva1=$(version_nueva 1)
verificar "dpkg -i upgrades it with the unit stopped" dpkg -i "$nueva1"
verificar "the upgrade asked for a restart only if it runs" test "$(llamadas_a '^try-restart kordlv.service')" -eq 1
verificar "the stopped unit stays stopped" unidad_inactiva
verificar "the operator starts the unit" systemctl start kordlv.service
antes=$(pid_unidad)
verificar "the unit runs the agent, which relays a client session" cliente "$raiz/bin/korcliente" "$puerto_local" 5
nueva2=$(version_nueva 2)
verificar "dpkg -i upgrades it with the unit running" dpkg -i "$nueva2"
despues=$(pid_unidad)
echo "  agent before the upgrade: $antes, after it: $despues"
verificar "the running unit was restarted: a new process" test -n "$despues" -a "$despues" != "$antes"
# Ended: gone, or a zombie where nothing reaps it (no init in the namespace).
terminado() { [ ! -d "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
verificar "the process before the upgrade has ended" terminado "$antes"
# The stand-in starts the unit's process as a shell that execs the program
# through setsid and setpriv: wait for the last exec.
programa_nuevo() {
  local limite=$((SECONDS + 30))
  while [ $SECONDS -lt $limite ]; do
    [ "$(stat -L -c %i "/proc/$despues/exe" 2>/dev/null)" = "$(stat -c %i "$raiz/bin/kordlv")" ] && return 0
    sleep 0.1
  done
  return 1
}
verificar "the new process runs the upgraded program" programa_nuevo
verificar "the restarted agent relays a client session" cliente "$raiz/bin/korcliente" "$puerto_local" 5

echo "== dpkg -r, dpkg -P"
verificar "dpkg -r removes it" dpkg -r kordlv
verificar "dpkg -r stopped the running unit" unidad_inactiva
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

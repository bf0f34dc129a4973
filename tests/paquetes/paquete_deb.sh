#!/usr/bin/env bash
# paquete_deb.sh -- the Debian package as built, unpacked with dpkg-deb -x
# into a temporary root (its maintainer scripts are not run):
#
#  - its control data: the runtime libraries and adduser as dependencies,
#    the configuration as a conffile, a system user made by the postinst,
#    which neither enables nor starts the unit;
#  - its files: the agent, the simulator and the client in bin/ beside
#    KORDLV.cfg, empty log/ and data/, and the systemd unit, which runs the
#    packaged program under that user and passes systemd-analyze verify;
#  - the agent started from the unpacked tree, from another directory,
#    relays a client session between the client and the simulator it ships,
#    on loopback, with its log, data and session number under its own root.
#
# Ends with "N passed, N failed".
#
# Usage: paquete_deb.sh PACKAGE_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/comun.sh"

debs=("$1"/*.deb)
obra=$2
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAILED: one .deb in $1 (found: ${debs[*]})"
  exit 1
fi
deb=${debs[0]}
sistema=$obra/sistema  # what dpkg would lay over /
raiz=$sistema/opt/kordlv
control=$obra/control
rm -rf "$sistema" "$control"
mkdir -p "$obra"
trap terminar_procesos EXIT

echo "== $deb"
dpkg-deb -I "$deb" | sed 's/^/  /'
depende=$(dpkg-deb -f "$deb" Depends)
verificar "depends on ACE's runtime library" grep -q 'libace-' <<<"$depende"
verificar "depends on Crypto++'s runtime library" grep -qF 'libcrypto++' <<<"$depende"
verificar "depends on adduser, which the postinst runs" grep -qE '(^|, )adduser(,|$)' <<<"$depende"
dpkg-deb -e "$deb" "$control"
verificar "the configuration is a conffile" grep -qx /opt/kordlv/bin/KORDLV.cfg "$control/conffiles"
usuario_sistema() { grep -qx 'USUARIO=kordlv' "$1" && grep -q 'adduser --system' "$1" && grep -q 'chown "\$USUARIO' "$1"; }
verificar "the postinst makes the system user kordlv and gives it what the agent writes" \
  usuario_sistema "$control/postinst"
verificar "the maintainer scripts neither enable nor start the unit" \
  no_contiene <(cat "$control/postinst" "$control/postrm") 'systemctl +(enable|start)|deb-systemd-(helper|invoke)'
for guion in postinst prerm postrm; do
  verificar "$guion is a valid shell script" sh -n "$control/$guion"
done

echo "== unpacked into $sistema"
dpkg-deb -x "$deb" "$sistema"
for programa in kordlv korhost korcliente; do
  verificar "bin/$programa is there, executable" test -x "$raiz/bin/$programa"
done
verificar "bin/KORDLV.cfg is there" test -f "$raiz/bin/KORDLV.cfg"
verificar "log/ is there, empty" test -d "$raiz/log" -a -z "$(ls -A "$raiz/log" 2>/dev/null)"
verificar "data/ is there, empty" test -d "$raiz/data" -a -z "$(ls -A "$raiz/data" 2>/dev/null)"

unidad=$sistema/lib/systemd/system/kordlv.service
verificar "the unit is in the system's unit folder" test -f "$unidad"
valor() { sed -n "s/^$1=//p" "$unidad" | head -1; }
programa=$(valor ExecStart | cut -d' ' -f1)
verificar "the unit starts the packaged program ($programa)" test -x "$sistema$programa"
verificar "the unit's working directory is the packaged root" test "$(valor WorkingDirectory)" = /opt/kordlv
verificar "the unit runs as the postinst's user" test "$(valor User)" = kordlv
verificar "the unit notifies readiness" test "$(valor Type)" = notify
verificar "the unit restarts after a failure exit" test "$(valor Restart)" = on-failure
if command -v systemd-analyze >/dev/null; then
  # Checked with its paths moved into the unpacked tree, where the program is.
  mkdir -p "$obra/unidad"
  sed "s|/opt/kordlv|$raiz|g" "$unidad" >"$obra/unidad/kordlv.service"
  analisis=$(systemd-analyze verify "$obra/unidad/kordlv.service" 2>&1)
  echo "$analisis" | sed '/^$/d; s/^/  systemd-analyze: /'
  verificar "systemd-analyze verify finds nothing in the unit" test -z "$analisis"
else
  echo "  (no systemd-analyze: the unit is not verified)"
fi

echo "== the agent from the unpacked root"
iniciar_host "$raiz/bin/korhost" "$obra" || { mal "the packaged simulator is ready"; exit 1; }
puerto_local=$(puerto_libre)
configurar_prueba "$raiz/bin/KORDLV.cfg" "$puerto_local" "$puerto_host"
# Started by its full path from elsewhere: the agent finds its root itself.
(cd "$obra" && exec "$raiz/bin/kordlv" KORDLV -d) >"$obra/agente.txt" 2>&1 &
agente=$!
pids+=($agente)
verificar "a client session is relayed through the packaged agent" cliente "$raiz/bin/korcliente" "$puerto_local" 5
verificar "the agent logs in its root's log/" esperar_texto "$raiz/log/KORDLV.log" "Iniciando" 5
verificar "the session counter's file is in its root's data/" test -e "$raiz/data/sesiones.dat"
verificar "the session number is kept in its root" grep -q '^0000000001' "$raiz/DLV.id"
kill -TERM "$agente"
wait "$agente"
rc=$?
pids=("${pids[@]/$agente/}")
verificar "SIGTERM ends the agent with 0 (got $rc)" test "$rc" -eq 0
verificar "the session counter's file is gone" test ! -e "$raiz/data/sesiones.dat"

echo "$pasaron passed, $fallaron failed"
[ "$fallaron" -eq 0 ]

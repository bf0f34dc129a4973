#!/usr/bin/env bash
# paquete_deb.sh -- the Debian package as built, unpacked with dpkg-deb -x
# into a temporary root (its maintainer scripts are not run):
#
#  - its control data: the runtime libraries and adduser as dependencies,
#    the configuration as a conffile, a system user made by the postinst,
#    which neither enables nor starts the unit and restarts it on an upgrade
#    only when it runs;
#  - its files: the agent, the simulator and the client in bin/ beside
#    KORDLV.cfg, empty log/ (owner and group only) and data/, and the
#    systemd unit, which runs the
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

obra=$2
un_deb "$1"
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
  no_contiene <(cat "$control/postinst" "$control/prerm" "$control/postrm") \
  'systemctl +(enable|start|restart)|deb-systemd-helper|deb-systemd-invoke +(start|restart)'
verificar "an upgrade restarts the unit only when it runs" \
  grep -q 'deb-systemd-invoke try-restart kordlv.service' "$control/postinst"
for guion in postinst prerm postrm; do
  verificar "$guion is a valid shell script" sh -n "$control/$guion"
done

echo "== unpacked into $sistema"
dpkg-deb -x "$deb" "$sistema"
disposicion "$raiz" / "" -x
verificar "log/ is its owner's and group's only (750)" test "$(stat -c %a "$raiz/log")" = 750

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
relevo_empaquetado "$raiz" "$raiz/bin/korcliente" "$puerto_local" TERM / "$raiz/bin/kordlv" KORDLV -d

echo "$pasaron passed, $fallaron failed"
[ "$fallaron" -eq 0 ]

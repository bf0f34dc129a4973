#!/usr/bin/env bash
# paquete_zip.sh -- the Windows .zip as built, unpacked with unzip into a
# temporary root:
#
#  - its layout: the folder kordlv with kordlv.exe, the simulator and the
#    client beside KORDLV.cfg in bin\, empty log\ and data\, and the install
#    note naming the install command;
#  - kordlv.exe started from the unpacked tree under Wine, by its full path
#    from another directory, in console mode, relays a client session
#    between the Linux client and simulator on loopback, with its log, data
#    and session number under its own root, and ends with 0 on Ctrl+C.
#
# Runs in the Wine prefix given, which is made and ended by the caller.
# Ends with "N passed, N failed".
#
# Usage: paquete_zip.sh PACKAGE_DIR WORK_DIR WINE_PREFIX KORHOST KORCLIENTE
set -uo pipefail
. "$(dirname "$0")/comun.sh"

zips=("$1"/*.zip)
obra=$2
korhost=$4
korcliente=$5
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe="
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
  echo "FAILED: one .zip in $1 (found: ${zips[*]})"
  exit 1
fi
zip=${zips[0]}
raiz=$obra/sistema/kordlv
rm -rf "$obra/sistema"
mkdir -p "$obra/sistema"
trap terminar_procesos EXIT

echo "== $zip"
unzip -l "$zip" | sed 's/^/  /'
verificar "it unpacks" unzip -q "$zip" -d "$obra/sistema"
disposicion "$raiz" '\' .exe -f
verificar "the install note names the install command" grep -qF 'kordlv.exe KORDLV -i 2' "$raiz/INSTALL.txt"

echo "== kordlv.exe from the unpacked root, under Wine"
iniciar_host "$korhost" "$obra" || { mal "the simulator is ready"; exit 1; }
puerto_local=$(puerto_libre)
configurar_prueba "$raiz/bin/KORDLV.cfg" "$puerto_local" "$puerto_host"
relevo_empaquetado "$raiz" "$korcliente" "$puerto_local" INT '\' wine "$raiz/bin/kordlv.exe" KORDLV -d

echo "$pasaron passed, $fallaron failed"
[ "$fallaron" -eq 0 ]

#!/bin/sh
# wine.sh PREFIX preparar|terminar|correr PROGRAM [ARGUMENTS...]
#
# Runs the Windows test programs under Wine, all in the one prefix PREFIX
# (a folder of the build): `preparar` makes it and waits until it is ready
# (a service started before that times out), `correr` runs a program in it
# and gives back its exit code, `terminar` ends that prefix's Wine server
# (and whatever still runs in it), and no other.
set -eu
WINEPREFIX=$1
accion=$2
shift 2
export WINEPREFIX
export WINEDEBUG=-all
# No installer dialogs for .NET or HTML, and no debugger on a crash: a crash
# must end the test, not wait for someone.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe="

case $accion in
  preparar)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine wineboot --init
    wineserver -w
    ;;
  terminar)
    wineserver -k || true
    ;;
  correr)
    exec wine "$@"
    ;;
  *)
    echo "wine.sh: unknown action $accion" >&2
    exit 2
    ;;
esac

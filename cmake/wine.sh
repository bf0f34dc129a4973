#!/bin/sh
# wine.sh PREFIX preparar|terminar|correr PROGRAM [ARGUMENTS...]
#
# Runs the Windows test programs under Wine, all in the one prefix PREFIX
# (a folder of the build): `preparar` makes it, waits until it is ready (a
# service started before that times out) and starts the prefix's Wine server
# for the whole run, `correr` runs a program in it and gives back its exit
# code, `terminar` ends that prefix's Wine server (and whatever still runs in
# it), and no other.
#
# The server stays up between programs: left to itself it ends a few seconds
# after its last program, and a program started just as it ends can fail at
# once, without a word. It still ends by itself a while after the last
# program should `terminar` never run.
set -eu
WINEPREFIX=$1
accion=$2
shift 2
export WINEPREFIX
export WINEDEBUG=-all
# No installer dialogs for .NET or HTML, and no debugger on a crash: a crash
# must end the test, not wait for someone.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe="
# Seconds the server outlives its last program.
persistencia=600

case $accion in
  preparar)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine wineboot --init
    wineserver -w
    wineserver -p"$persistencia" </dev/null >/dev/null 2>&1
    # The prefix's own processes (services and devices) start with the first
    # program and live as long as the server: started here, away from any
    # test's output, which they would otherwise hold open to the end.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  terminar)
    wineserver -k || true
    ;;
  correr)
    # The exit code is said aloud when it is not 0: a program that Wine
    # could not start at all prints nothing of its own.
    rc=0
    wine "$@" || rc=$?
    [ "$rc" -eq 0 ] || echo "wine.sh: $1 ended with exit code $rc" >&2
    exit "$rc"
    ;;
  *)
    echo "wine.sh: unknown action $accion" >&2
    exit 2
    ;;
esac

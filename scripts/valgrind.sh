#!/bin/sh
# The unit tests of a build under valgrind's memcheck: every CTest entry's
# program, run from its working directory, must end with no invalid access
# and no leak (definitely or indirectly lost). Programs the tests start as
# child processes run natively. One log per test in <build>/valgrind/.
#
#   scripts/valgrind.sh <build> [regex of test names]
set -eu
build=$(cd "$1" && pwd)
filtro=${2:-.}
raiz=$(cd "$(dirname "$0")/.." && pwd)
salida=$build/valgrind
mkdir -p "$salida"

ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print(t["name"], props.get("WORKING_DIRECTORY", "."), *t["command"])
' | grep -E "^[^ ]*($filtro)" > "$salida/lista"

fallos=0
while read -r nombre carpeta programa argumentos; do
  log=$salida/$nombre.log
  inicio=$(date +%s)
  if (cd "$carpeta" && valgrind --tool=memcheck --error-exitcode=97 --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --track-origins=yes --suppressions="$raiz/tests/valgrind.supp" --log-file="$log" \
        "$programa" $argumentos > "$log.salida" 2>&1); then
    echo "valgrind: $nombre ok ($(( $(date +%s) - inicio )) s)"
  else
    echo "valgrind: $nombre FAILED, see $log and $log.salida"
    fallos=$((fallos + 1))
  fi
done < "$salida/lista"
[ "$fallos" -eq 0 ] || { echo "valgrind: $fallos test programs failed"; exit 1; }
echo "valgrind: every test program clean"

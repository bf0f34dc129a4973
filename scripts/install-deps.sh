#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing
# when every one of them is already there.
set -euo pipefail

paquetes=(
  build-essential cmake make pkg-config
  libace-dev libcrypto++-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev
  libquickfix-dev
  clang libclang-rt-14-dev
  valgrind python3
)

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done
[ ${#faltan[@]} -eq 0 ] && exit 0

echo "Installing: ${faltan[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${faltan[@]}"

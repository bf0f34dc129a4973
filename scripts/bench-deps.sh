#!/usr/bin/env bash
# Installs the Debian packages the relay benchmark needs beside the build's:
# the relays it compares the agent with (socat, HAProxy) and the plotting
# library of the system's Python; does nothing when all are present.
set -euo pipefail

paquetes=(socat haproxy python3 python3-matplotlib)

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done
[ ${#faltan[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${faltan[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${faltan[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the source
# entries from which the Windows build's libraries are made; does nothing
# when all of it is already there.
set -euo pipefail

paquetes=(
  build-essential cmake make pkg-config
  libace-dev libcrypto++-dev
  # The service layer on Linux (systemd's bus and readiness notices).
  libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev
  libquickfix-dev
  clang libclang-rt-14-dev
  # The Windows build (scripts/windows-deps.sh) and its runs under Wine.
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev googletest
  valgrind python3
  # The packages' tests: the Windows .zip is unpacked, the Debian package
  # installed in a private namespace (its postinst runs adduser).
  unzip adduser iproute2
  # The Windows run reads the live view from the Linux side.
  curl
  # The live view's HTTP server, and what its tests judge it with: promtool
  # and a Prometheus server (both from the package `prometheus`, whose own
  # service is kept from running, see below), and a headless browser.
  libcpp-httplib-dev prometheus chromium
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# `apt-get source` needs deb-src entries. Where there are none, the system's
# own deb entries are repeated as deb-src ones, in a file of our own.
fuentes_nuevas=0
tiene_deb_src() {
  grep -qsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
if ! tiene_deb_src; then
  origen=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -E 's/^Types:[[:space:]]*deb([[:space:]].*)?$/Types: deb-src/' "$f" >>"$origen" && echo >>"$origen"
  done
  lista=$(mktemp)
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >>"$lista"
  done
  [ -s "$origen" ] && "${sudo[@]}" install -m 644 "$origen" /etc/apt/sources.list.d/kordlv-fuentes.sources
  [ -s "$lista" ] && "${sudo[@]}" install -m 644 "$lista" /etc/apt/sources.list.d/kordlv-fuentes.list
  rm -f "$origen" "$lista"
  fuentes_nuevas=1
fi

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done
[ ${#faltan[@]} -eq 0 ] && [ $fuentes_nuevas -eq 0 ] && exit 0

"${sudo[@]}" apt-get update
[ ${#faltan[@]} -eq 0 ] && exit 0
echo "Installing: ${faltan[*]}"
# The package `prometheus` brings a monitoring daemon that the tests do not
# want (they start a server of their own): while installing, a policy-rc.d
# refuses every service start (exit code 101), and on a machine run by
# systemd the daemon is then disabled and stopped. A policy-rc.d already in
# place is left as it was.
politica=/usr/sbin/policy-rc.d
politica_propia=0
if [ ! -e "$politica" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$politica" >/dev/null
  "${sudo[@]}" chmod 755 "$politica"
  politica_propia=1
fi
quitar_politica() { [ $politica_propia -eq 1 ] && "${sudo[@]}" rm -f "$politica"; return 0; }
trap quitar_politica EXIT
"${sudo[@]}" apt-get install -y --no-install-recommends "${faltan[@]}"
if [ -d /run/systemd/system ] && systemctl list-unit-files prometheus.service >/dev/null 2>&1; then
  "${sudo[@]}" systemctl disable --now prometheus.service || true
fi

#!/usr/bin/env bash
# windows-deps.sh -- the libraries the 64-bit Windows build links, made once
# with MinGW-w64 from Debian's sources of the very versions the Linux build
# uses: ACE (its core library only), Crypto++ and, for the test programs,
# GoogleTest and GoogleMock. All static. Beside them, cpp-httplib's whole
# header from Debian's source of the installed version (Debian's package
# holds a header that only declares, for a library built for Linux).
#
# They go to a cache outside the clone, one folder per set of versions (the
# libraries', the compiler's and this recipe's), so a machine builds them
# once and every later build reuses them. Prints that folder on the last line
# of standard output; the build's progress goes to standard error.
#
#   KOR_WINDOWS_CACHE  where the folders are kept
#                      (default: ${XDG_CACHE_HOME:-$HOME/.cache}/kordlv-windows)
set -euo pipefail

JOBS=${JOBS:-2}
RECETA=1  # raise when the way the libraries are built changes
TRIPLETE=x86_64-w64-mingw32
CC_WIN=$TRIPLETE-gcc-posix
CXX_WIN=$TRIPLETE-g++-posix

version_de() { dpkg-query -W -f='${Version}' "$1"; }

ace_version=$(version_de libace-dev)
cryptopp_version=$(version_de libcrypto++-dev)
gtest_version=$(version_de googletest)
compilador_version="$(version_de g++-mingw-w64-x86-64-posix)+$(version_de mingw-w64-x86-64-dev)"

raiz_cache=${KOR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kordlv-windows}
clave="ace-${ace_version}_cryptopp-${cryptopp_version}_gtest-${gtest_version}_gcc-${compilador_version}_r${RECETA}"
clave=${clave//[^A-Za-z0-9._+-]/_}
destino=$raiz_cache/$clave

# cpp-httplib: a header only, added to a folder made before it existed
# without building the rest again; its own folder per version.
httplib_version=$(version_de libcpp-httplib-dev)
httplib_dir=$destino/httplib-${httplib_version//[^A-Za-z0-9._+-]/_}
agregar_httplib() {
  [ -f "$httplib_dir/.completo" ] && return 0
  local obra_h=$raiz_cache/obra-httplib
  rm -rf "$obra_h" "$httplib_dir"
  mkdir -p "$obra_h" "$httplib_dir/include" "$destino/lib/pkgconfig"
  (
    cd "$obra_h"
    apt-get -q source --download-only --only-source "cpp-httplib=$httplib_version" >&2
    for dsc in *.dsc; do dpkg-source -q -x "$dsc" >&2; done
  )
  cp "$(find "$obra_h" -maxdepth 2 -name httplib.h | head -1)" "$httplib_dir/include/"
  # -isystem: the header's MSVC-only pragmas are not our warnings.
  cat >"$destino/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$httplib_dir
includedir=\${prefix}/include

Name: cpp-httplib
Description: C++ HTTP server and client, header only, for MinGW-w64 (no TLS, no compression)
Version: ${httplib_version%%+*}
Libs: -lws2_32
Cflags: -isystem \${includedir}
EOF
  rm -rf "$obra_h"
  touch "$httplib_dir/.completo"
}

if [ -f "$destino/.completo" ] && [ -f "$httplib_dir/.completo" ]; then
  echo "$destino"
  exit 0
fi

mkdir -p "$raiz_cache"
# One build at a time per cache; whoever waited finds it done.
exec 9>"$raiz_cache/.cerrojo"
flock 9
if [ -f "$destino/.completo" ]; then
  agregar_httplib
  echo "$destino"
  exit 0
fi

obra=$raiz_cache/obra-$clave
rm -rf "$obra" "$destino"
mkdir -p "$obra" "$destino/include" "$destino/lib/pkgconfig"
inicio=$SECONDS
echo "windows-deps: building the Windows libraries into $destino" >&2

# Debian's source packages of the installed versions (scripts/install-deps.sh
# makes sure the apt sources have deb-src entries).
mkdir -p "$obra/fuentes"
(
  cd "$obra/fuentes"
  apt-get -q source --download-only --only-source "ace=$ace_version" >&2
  apt-get -q source --download-only --only-source "libcrypto++=$cryptopp_version" >&2
  for dsc in *.dsc; do dpkg-source -q -x "$dsc" >&2; done
)

# ACE: only ace/ace.mpc, as a static library for MinGW.
ace_raiz=$(find "$obra/fuentes" -maxdepth 1 -type d -name 'ace-*' | head -1)
echo "windows-deps: ACE from $ace_raiz" >&2
echo '#include "ace/config-win32.h"' >"$ace_raiz/ace/config.h"
cat >"$ace_raiz/include/makeinclude/platform_macros.GNU" <<'EOF'
CROSS_COMPILE = x86_64-w64-mingw32-
static_libs_only = 1
debug = 0
optimize = 1
include $(ACE_ROOT)/include/makeinclude/platform_mingw32.GNU
EOF
printf 'workspace {\n  ace/ace.mpc\n}\n' >"$ace_raiz/solo_ace.mwc"
(
  cd "$ace_raiz"
  export ACE_ROOT=$ace_raiz MPC_ROOT=$ace_raiz/MPC
  perl bin/mwc.pl -type gnuace -static solo_ace.mwc >&2
  make -C ace -j"$JOBS" CC="$CC_WIN" CXX="$CXX_WIN" >"$obra/ace.log" 2>&1 ||
    { tail -40 "$obra/ace.log" >&2; exit 1; }
)
cp "$ace_raiz/lib/libACE.a" "$destino/lib/"
mkdir -p "$destino/include/ace"
(cd "$ace_raiz" && find ace \( -name '*.h' -o -name '*.inl' -o -name '*.cpp' \) -print0 |
  tar --null -cf - -T -) | tar -xf - -C "$destino/include"

# Crypto++: the library's own makefile, aimed at Windows 7 and later (its
# default is Windows XP).
cryptopp_raiz=$(find "$obra/fuentes" -maxdepth 1 -type d -name 'libcrypto++-*' | head -1)
echo "windows-deps: Crypto++ from $cryptopp_raiz" >&2
make -C "$cryptopp_raiz" -f GNUmakefile -j"$JOBS" static CXX="$CXX_WIN" AR="$TRIPLETE-ar" \
  RANLIB="$TRIPLETE-ranlib" CXXFLAGS="-DNDEBUG -O2 -D_WIN32_WINNT=0x0601" >"$obra/cryptopp.log" 2>&1 ||
  { tail -40 "$obra/cryptopp.log" >&2; exit 1; }
cp "$cryptopp_raiz/libcrypto++.a" "$destino/lib/"
mkdir -p "$destino/include/cryptopp"
cp "$cryptopp_raiz"/*.h "$destino/include/cryptopp/"

# GoogleTest and GoogleMock from Debian's sources of the installed version.
cat >"$obra/mingw.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $CC_WIN)
set(CMAKE_CXX_COMPILER $CXX_WIN)
set(CMAKE_RC_COMPILER $TRIPLETE-windres)
EOF
cmake -S /usr/src/googletest -B "$obra/googletest" -DCMAKE_TOOLCHAIN_FILE="$obra/mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$destino" -Dgtest_disable_pthreads=OFF >&2
cmake --build "$obra/googletest" -j"$JOBS" >"$obra/googletest.log" 2>&1 ||
  { tail -40 "$obra/googletest.log" >&2; exit 1; }
cmake --install "$obra/googletest" >&2

# What a MinGW build asks pkg-config for: the same names as on Linux. The
# system libraries are those the static ACE needs.
cat >"$destino/lib/pkgconfig/ACE.pc" <<EOF
prefix=$destino
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: ACE
Description: ADAPTIVE Communication Environment, static, for MinGW-w64
Version: ${ace_version%%+*}
Libs: -L\${libdir} -lACE -lws2_32 -lmswsock -liphlpapi -lwsock32 -lnetapi32 -ladvapi32 -luser32
Cflags: -I\${includedir} -DACE_AS_STATIC_LIBS -D__ACE_INLINE__
EOF
cat >"$destino/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$destino
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ cryptographic library, static, for MinGW-w64
Version: ${cryptopp_version%%.0+*}
Libs: -L\${libdir} -lcrypto++
Cflags: -I\${includedir}
EOF

rm -rf "$obra"
agregar_httplib
touch "$destino/.completo"
echo "windows-deps: done in $((SECONDS - inicio)) s" >&2
echo "$destino"

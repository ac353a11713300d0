#!/usr/bin/env bash
# Builds the Windows programs and tests with mingw-w64, and the dependencies that Debian has no
# Windows build of: SQLite and PCRE2 from Debian's source packages (static, into a cache folder
# reused by later runs), GoogleTest from /usr/src/googletest. The header-only libraries come from
# Debian's include tree. Ends with the zip of the programs (CPack) in the build folder.
# Usage: scripts/build_windows.sh [build-dir]   (default build-windows)
# HL_WINDOWS_DEPS sets the dependency cache (default ~/.cache/hourloom-windows-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-windows}
deps=${HL_WINDOWS_DEPS:-$HOME/.cache/hourloom-windows-deps}
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(nproc)
mkdir -p "$deps"
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }

# Debian's source packages need a deb-src entry beside the deb one, for this release.
ensure_deb_src() {
  if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ &&
     ! grep -qs '^deb-src' /etc/apt/sources.list; then
    local release
    release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    [[ -n $release ]] || { echo "windows: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$release" > /etc/apt/sources.list.d/hourloom-deb-src.sources
    apt-get update -qq
  fi
}

fetch_sources() {
  local package=$1
  if ! compgen -G "$deps/src/${package}_*.orig.tar.*" > /dev/null; then
    ensure_deb_src
    mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source --download-only "$package" > /dev/null)
  fi
}

build_sqlite() {
  # The library is moved in last: a build cut short leaves none, and is done again.
  [[ -f $deps/lib/libsqlite3.a && -f $deps/include/sqlite3.h ]] && return
  fetch_sources sqlite3
  local work
  work=$(mktemp -d)
  tar xf "$deps"/src/sqlite3_*.orig.tar.xz -C "$work"
  # The single-file form is generated on this machine, then compiled for Windows.
  (cd "$work"/sqlite3-* && ./configure > /dev/null && make -j"$jobs" sqlite3.c > /dev/null)
  mkdir -p "$deps/lib" "$deps/include"
  x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$work"/sqlite3-*/sqlite3.c -o "$work/sqlite3.o"
  cp "$work"/sqlite3-*/sqlite3.h "$work"/sqlite3-*/sqlite3ext.h "$deps/include/"
  x86_64-w64-mingw32-ar rcs "$work/libsqlite3.a" "$work/sqlite3.o"
  mv "$work/libsqlite3.a" "$deps/lib/libsqlite3.a"
  rm -rf "$work"
}

build_pcre2() {
  [[ -f $deps/lib/libpcre2-8.a && -f $deps/share/doc/pcre2/LICENCE ]] && return
  fetch_sources pcre2
  local work
  work=$(mktemp -d)
  tar xf "$deps"/src/pcre2_*.orig.tar.gz -C "$work"
  cmake -S "$work"/pcre2-* -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=ON > /dev/null
  ninja -C "$work/build" install > /dev/null
  mkdir -p "$deps/share/doc/pcre2"
  cp "$work"/pcre2-*/LICENCE "$deps/share/doc/pcre2/"  # for the package's notices
  rm -rf "$work"
}

# The stand-in server's HTTP library: Debian's build splits it into a header and a Linux library;
# its source package has the whole header.
fetch_httplib() {
  [[ -f $deps/headers/httplib.h ]] && return
  fetch_sources cpp-httplib
  local work
  work=$(mktemp -d)
  tar xf "$deps"/src/cpp-httplib_*.orig.tar.* -C "$work"
  mkdir -p "$deps/headers"
  cp "$work"/*/httplib.h "$deps/headers/"
  rm -rf "$work"
}

# Debian's own header-only libraries, without the rest of /usr/include (Linux's C library).
header_tree() {
  mkdir -p "$deps/headers"
  for library in nlohmann spdlog fmt toml++ date CLI boost; do
    ln -sfn "/usr/include/$library" "$deps/headers/$library"
  done
}

start=$(date +%s)
build_sqlite
build_pcre2
header_tree
fetch_httplib
echo "windows: dependencies ready in $(elapsed "$start")"

start=$(date +%s)
# No debug information: linking the static images with it takes most of the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DHL_WINDOWS_DEPS="$deps" -DHL_BUILD_BENCHMARKS=OFF > /dev/null
ninja -C "$build"
echo "windows: built in $(elapsed "$start")"
(cd "$build" && cpack > /dev/null)
echo "windows: package $(ls "$build"/hourloom-companions-*-windows-x64.zip)"

# The setup program, from the same installed files as the zip (stripped, as there).
start=$(date +%s)
stage=$root/$build/stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip > /dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup=$root/$build/hourloom-companions-$version-setup.exe
# The finish page's picture: the logo on its own colour, in the page's 164 x 314.
convert -size 164x314 xc:'#1C5E6E' media/logo/logo.png -gravity center -composite \
  BMP3:"$root/$build/finish.bmp"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" \
  -DFINISH_BITMAP="$root/$build/finish.bmp" \
  packaging/windows/setup.nsi
echo "windows: setup $setup ($(( $(stat -c %s "$setup") / 1024 )) KiB) in $(elapsed "$start")"

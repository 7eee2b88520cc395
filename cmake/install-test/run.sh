#!/usr/bin/env bash
# Installs a build tree into a staging prefix and builds a host against it
# twice, with pkg-config and with find_package(VarnelHw); runs both builds
# against the staged libraries, and checks the layout the install left.
# usage: run.sh BUILD_DIR WORK_DIR C_COMPILER CMAKE
set -euo pipefail
build=$1 work=$2 cc=$3 cmake=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
stage=$work/stage
"$cmake" --install "$build" --prefix "$stage" >"$work.log" 2>&1 || { cat "$work.log"; fail "install failed"; }

pcdir=$(dirname "$(find "$stage" -name varnel_hw_ctrl.pc -print -quit)")
[ -d "$pcdir" ] || fail "no varnel_hw_ctrl.pc installed"
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir varnel_hw_ctrl)
libdir=$(cd "$libdir" && pwd)

# The layout: each library, its -l link, its pc file with libusb required.
for lib in varnel_hw_ctrl varnel_hw_init_1536000 varnel_hw_init_768000; do
  [ -f "$libdir/lib$lib.so.1.0" ] || fail "lib$lib.so.1.0 missing in $libdir"
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.1.0" ] || fail "lib$lib.so is not a link to lib$lib.so.1.0"
  pkg-config --exists "$lib" || fail "pkg-config does not know $lib"
  pkg-config --print-requires "$lib" | grep -qx 'libusb-1.0' || fail "$lib.pc does not require libusb-1.0"
done
inc=$(pkg-config --variable=includedir varnel_hw_ctrl)
for h in varnel_hw_ctrl.h varnel_hw_init.h; do [ -f "$inc/$h" ] || fail "$h not installed"; done

# 1. pkg-config, as a Makefile would.
mkdir -p "$work/pc"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/pc/host" "$here/host.c" \
  $(pkg-config --cflags --libs varnel_hw_ctrl) -ldl
ldd "$work/pc/host" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/pc/host" "$libdir"
resolved=$(LD_LIBRARY_PATH=$libdir ldd "$work/pc/host" | awk '/libvarnel_hw_ctrl/ {print $3}')
[ "$(cd "$(dirname "$resolved")" && pwd)" = "$libdir" ] || fail "pkg-config host ran with $resolved"

# 2. find_package(VarnelHw): the imported target carries the include path,
#    libusb and libm; CMake's build RPATH points at the staged library.
"$cmake" -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(VarnelHw) configure failed"; }
"$cmake" --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package build failed"; }
"$work/cmake/host" "$libdir"

# 3. The example host, when there is one, builds against the install too.
shopt -s nullglob
for example in "$here"/../../examples/*.c; do
  # shellcheck disable=SC2046
  "$cc" -Wall -Wextra -o "$work/pc/$(basename "$example" .c)" "$example" \
    $(pkg-config --cflags --libs varnel_hw_ctrl) -ldl ||
    fail "$(basename "$example") does not build against the install"
  echo "host: $(basename "$example") builds against the install"
done
echo "install test: staged in $stage, pkg-config and find_package hosts ok"

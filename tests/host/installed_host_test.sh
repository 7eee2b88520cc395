#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A C host built only from the installed -dev files of the host library: the
# example, compiled with pkg-config and with find_package(VarnelHost), each
# with the host library linked before libusb and after it. Each opens the
# virtual receiver by its serial number, configures it and, with a request
# of open stalled, names the stall (VARNEL_HOST_ERROR_STALL, LIBUSB_ERROR_PIPE).
# The link order is checked in each binary, so that both orders
# are really tried.
# usage: installed_host_test.sh BUILD_DIR WORK_DIR C_COMPILER CMAKE EXAMPLE LAUNCHER
set -euo pipefail
build=$1 work=$2 cc=$3 cmake=$4 example=$5 launcher=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "installed host test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=/dev/null
source "$here/../../cmake/install-test/install_manifest.sh"
keep_install_manifest "$build" "$work"
root=$work/root
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$root "$cmake" --install "$build" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install failed"; }
stage=$root$prefix
pc=$(find "$stage" -name varnel_host.pc -print -quit)
[ -n "$pc" ] || fail "no varnel_host.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(cd "$(pkg-config --variable=libdir varnel_host)" && pwd)
[ -f "$(pkg-config --variable=includedir varnel_host)/varnel_host.h" ] || fail "varnel_host.h not installed"
[ "$(readlink "$libdir/libvarnel_host.so")" = libvarnel_host.so.1 ] ||
  fail "libvarnel_host.so is not the -l link to libvarnel_host.so.1"

# The NEEDED entries of a binary in their order, reduced to the two at stake.
order() { readelf -d "$1" | sed -n 's/.*Shared library: \[\(libvarnel_host\|libusb\)[^]]*\].*/\1/p' | tr '\n' ' '; }

mkdir -p "$work/pc"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/pc/host_first" "$example" \
  $(pkg-config --cflags --libs varnel_host) $(pkg-config --cflags --libs libusb-1.0)
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/pc/usb_first" "$example" \
  $(pkg-config --cflags --libs libusb-1.0) $(pkg-config --cflags --libs varnel_host)

"$cmake" -S "$here/consumer" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$stage" -DEXAMPLE="$example" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(VarnelHost) consumer does not configure"; }
"$cmake" --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(VarnelHost) consumer does not build"; }

for host in "$work/pc/host_first" "$work/pc/usb_first" "$work/cmake/host_first" "$work/cmake/usb_first"; do
  case $host in
    */host_first) want="libvarnel_host libusb " ;;
    *) want="libusb libvarnel_host " ;;
  esac
  [ "$(order "$host")" = "$want" ] || fail "$host links '$(order "$host")', not '$want'"
  # Nothing of the build tree: the installed host library finds the installed libraries.
  run() { env -u VARNEL_LIBDIR LD_LIBRARY_PATH="$libdir" "$launcher" --no-pauses "$@"; }
  # Request 3349 is one of OpenHW's, after the upload, whose stall OpenHW reports.
  status=0
  run --stall 3349 -- "$host" VRN-SIM-0001 >"$work/out" 2>"$work/err" || status=$?
  grep -q '^receiver 1209:0001 serial VRN-SIM-0001 ' "$work/out" ||
    { cat "$work/err"; fail "$host did not open VRN-SIM-0001"; }
  [ "$status" = 1 ] || { cat "$work/err"; fail "$host with a stalled request exits $status, not 1"; }
  grep -q '^open: VARNEL_HOST_ERROR_STALL .* met LIBUSB_ERROR_PIPE$' "$work/err" ||
    { cat "$work/err"; fail "$host does not name the stall"; }
done
echo "installed host test: 4 hosts (pkg-config, find_package; either link order) name the stall"

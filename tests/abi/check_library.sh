#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a released library's ABI: its soname, that libc is its only NEEDED,
# that it defines exactly the expected names (functions as code, objects as
# data), each in the version VERSION and that version alone, and that everything it takes from outside is libc or what the host
# process provides (libusb_control_transfer, libusb_close, pow). On ARM the
# static libgcc's division routines bring in raise for a division by zero.
# usage: check_library.sh LIBRARY SONAME EXPORTS_FILE VERSION
set -euo pipefail
# readelf's and nm's words are translated: read them in the C locale.
export LC_ALL=C
[ $# -eq 4 ] || { echo "usage: $0 LIBRARY SONAME EXPORTS_FILE VERSION" >&2; exit 2; }
lib=$1 soname=$2 exports=$3 version=$4
fail() { echo "$lib: $*" >&2; exit 1; }

actual_soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$actual_soname" = "$soname" ] || fail "soname '$actual_soname', expected '$soname'"

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || fail "NEEDED '$needed', expected libc.so.6 only"

expected=$(grep -v '^#' "$exports" | sort)
# nm shows NAME@@VERSION for a default version, and the version's own
# absolute symbol (A) beside the names.
nodes=$(nm -D --defined-only "$lib" | awk '$2 == "A" {print $3}')
[ "$nodes" = "$version" ] || fail "version definitions '$nodes', expected '$version'"
unversioned=$(nm -D --defined-only "$lib" | awk -v v="@@$version" '$2 != "A" && index($3, v) == 0 {print $3}')
[ -z "$unversioned" ] || fail "names outside the version $version: $unversioned"
defined=$(nm -D --defined-only "$lib" | awk -v v="@@$version" '$2 != "A" {
  sub(v "$", "", $3)
  kind = ($2 == "T" || $2 == "t") ? "function" : "object"; print $3, kind }' | sort)
if [ "$defined" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$defined") >&2 || true
  fail "exported names differ from $exports (< expected, > found)"
fi

# A fortified build (_FORTIFY_SOURCE=2) calls libc's checked forms of the
# same functions: still libc, which every host has.
allowed='^(raise|libusb_control_transfer|libusb_close|pow|_ITM_.*|__gmon_start__|__cxa_finalize|__stack_chk_fail|printf|puts|putchar|sleep|malloc|free|memcpy|memset|memmove|__printf_chk|__memcpy_chk|__memset_chk|__memmove_chk)$'
outside=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | grep -Ev "$allowed" || true)
[ -z "$outside" ] || fail "takes unexpected symbols from outside: $outside"
for host in libusb_control_transfer pow; do
  if nm -D --undefined-only "$lib" | grep -q " $host@"; then fail "$host is bound to a version"; fi
done
echo "$lib: soname, NEEDED, exports and their version as expected"

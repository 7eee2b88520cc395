#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds a released library against its baseline, tests/abi/baseline/NAME.c
# (every export with the type it was released with) and NAME.map (their
# version).
#   header:  the public header's declarations must agree with the baseline's
#            definitions: the compiler refuses a function whose parameter or
#            result types differ, or an object of another type or size.
#   abidiff: the baseline built into a stand-in library with debug information
#            and compared, library file to library file, with the built one:
#            any change of a type, a size or a version fails. (The XML dump of
#            abigail-tools 2.2 loses the link of some functions to their
#            symbols, so the comparison is made between the .so files.)
# usage: baseline.sh header|abidiff BASELINE_DIR/NAME HEADER LIBRARY ABIDIFF CC [CFLAGS... -I...]
set -euo pipefail
export LC_ALL=C
mode=$1 baseline=$2 header=$3 lib=$4 abidiff=$5 cc=$6
shift 6
fail() { echo "$lib: $*" >&2; exit 1; }

case $mode in
  header)
    # Conflicting types are errors whatever the flags; nothing else is asked of it.
    "$cc" "$@" -std=c11 -fsyntax-only -include "$header" \
      "$baseline.c" || fail "$header declares an export otherwise than $baseline.c"
    echo "$header: every declaration as in $baseline.c"
    ;;
  abidiff)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    "$cc" "$@" -std=c11 -g -O0 -fPIC -shared -fvisibility=hidden -Wl,-soname,"$soname" \
      -Wl,--version-script="$baseline.map" -o "$work/baseline.so" "$baseline.c"
    # abidiff's exit status is a bit set: 0 only when nothing changed.
    if ! "$abidiff" "$work/baseline.so" "$lib"; then
      fail "ABI differs from $baseline.c (above: the baseline first, then the library)"
    fi
    echo "$lib: ABI as in $baseline.c"
    ;;
  *)
    echo "usage: $0 header|abidiff BASELINE HEADER LIBRARY ABIDIFF CC [CFLAGS...]" >&2
    exit 2
    ;;
esac

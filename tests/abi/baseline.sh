#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds a released library against its baseline, tests/abi/baseline/NAME.c
# (every export with the type it was released with) and NAME.map (their
# version).
#   header:  the public header's declarations must agree with the baseline's
#            definitions: the compiler refuses a function whose parameter or
#            result types differ, or an object of another type or size.
#   symbols: the baseline built into a stand-in library; its dynamic symbols
#            and the built library's must be the same names, versions and
#            kinds, and each object of the same size (the loader's XilData
#            has no debug information, so only its symbol tells its size).
#   abidiff: the stand-in, built with debug information, compared library
#            file to library file with the built one: any change of a type, a
#            size or a version fails. (The XML dump of abigail-tools 2.2 loses
#            the link of some functions to their symbols, so the comparison is
#            made between the .so files.)
# usage: baseline.sh header|symbols|abidiff BASELINE_DIR/NAME HEADER LIBRARY TOOL CC [CFLAGS...]
# (TOOL: readelf for symbols, abidiff for abidiff.)
set -euo pipefail
export LC_ALL=C
mode=$1 baseline=$2 header=$3 lib=$4 tool=$5 cc=$6
shift 6
fail() { echo "$lib: $*" >&2; exit 1; }

case $mode in
  header)
    # Conflicting types are errors whatever the flags; nothing else is asked of it.
    "$cc" "$@" -std=c11 -fsyntax-only -include "$header" \
      "$baseline.c" || fail "$header declares an export otherwise than $baseline.c"
    echo "$header: every declaration as in $baseline.c"
    ;;
  symbols | abidiff)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    "$cc" "$@" -std=c11 -g -O0 -fPIC -shared -fvisibility=hidden -Wl,-soname,"$soname" \
      -Wl,--version-script="$baseline.map" -o "$work/baseline.so" "$baseline.c"
    if [ "$mode" = symbols ]; then
      # NAME@@VERSION KIND [SIZE]: the defined functions and objects, sizes of objects only.
      # ppc64el's readelf adds "[<localentry>: 8]" to a function's visibility: dropped
      # before the fields are counted.
      exports() {
        "$tool" --dyn-syms -W "$1" | awk '{ gsub(/ \[<localentry>: [0-9]+\]/, ""); $0 = $0 }
          $7 != "UND" && ($4 == "FUNC" || $4 == "OBJECT") { print $8, $4, ($4 == "OBJECT" ? $3 : "") }' | sort
      }
      if ! diff <(exports "$work/baseline.so") <(exports "$lib") >&2; then
        fail "dynamic symbols differ from $baseline.c (< baseline, > library)"
      fi
      echo "$lib: every export's name, version, kind and object size as in $baseline.c"
      exit 0
    fi
    # abidiff's exit status is a bit set: 0 only when nothing changed.
    if ! "$tool" "$work/baseline.so" "$lib"; then
      fail "ABI differs from $baseline.c (above: the baseline first, then the library)"
    fi
    echo "$lib: ABI as in $baseline.c"
    ;;
  *)
    echo "usage: $0 header|symbols|abidiff BASELINE HEADER LIBRARY TOOL CC [CFLAGS...]" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C and C++ file of the source tree as clang-format (the repository's
# .clang-format) writes it; names each file that differs, with the lines.
# The files are git's where the tree is a checkout, else every one found
# outside the build folders.
# usage: clang_format.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
export LC_ALL=C
src=$1 clang_format=$2
cd "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h' '*.hpp')
else
  mapfile -d '' files < <(find . \( -path './build*' -o -path ./.git -o -path ./python/build \) \
    -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0)
fi
[ "${#files[@]}" -gt 0 ] || { echo "no C or C++ file found in $src" >&2; exit 1; }
if ! "$clang_format" --dry-run -Werror "${files[@]}"; then
  echo "not formatted: run $clang_format -i on the files above" >&2
  exit 1
fi
echo "${#files[@]} files formatted"

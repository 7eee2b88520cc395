#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build tree as README's `cmake --install build` does, into
# DESTDIR=WORK_DIR/root, and builds a host against it twice, with pkg-config
# (the command README gives, word for word) and with find_package(VarnelHw);
# runs both against the staged libraries; checks the layout, the udev rule
# (or the line that activates it), and that the installed varnel loads the
# installed libraries.
# usage: run.sh BUILD_DIR WORK_DIR C_COMPILER CMAKE
set -euo pipefail
build=$1 work=$2 cc=$3 cmake=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
# shellcheck source=/dev/null
source "$here/install_manifest.sh"
keep_install_manifest "$build" "$work"
root=$work/root
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
stage=$root$prefix
DESTDIR=$root "$cmake" --install "$build" >"$work.log" 2>&1 || { cat "$work.log"; fail "install failed"; }
# Nothing outside DESTDIR.
if grep -- '-- Installing: ' "$work.log" | grep -v -- "-- Installing: $root/"; then
  fail "installed outside DESTDIR"
fi

# The udev rule, when the build installs it: under the prefix, where the
# tool's access hint says it is. Without it, the hint names the file the
# install's line writes.
rules=$(cd "$root" && find . -name 60-varnel.rules | sed 's|^\.||')
if grep -q '^VARNEL_INSTALL_UDEV_RULE:BOOL=ON$' "$build/CMakeCache.txt"; then
  [ -n "$rules" ] || fail "the udev rule was not installed"
else
  [ -z "$rules" ] || fail "the udev rule was installed as $rules without VARNEL_INSTALL_UDEV_RULE"
  grep -q '^-- udev rule 60-varnel.rules not installed .*> /etc/udev/rules.d/60-varnel.rules' "$work.log" ||
    fail "no line that activates the udev rule"
  rules=/etc/udev/rules.d/60-varnel.rules
fi
ids=$(find "$root" -name varnel_usb_ids.h -print -quit)
grep -qx "#define VARNEL_UDEV_RULE_INSTALLED \"$rules\"" "$ids" ||
  fail "varnel_usb_ids.h names another rule path than $rules"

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

# 1. pkg-config, as a Makefile would, run with LD_LIBRARY_PATH.
mkdir -p "$work/pc"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/pc/host" "$here/host.c" \
  $(pkg-config --cflags --libs varnel_hw_ctrl) -ldl
ldd "$work/pc/host" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/pc/host" "$libdir"
resolved=$(LD_LIBRARY_PATH=$libdir ldd "$work/pc/host" | awk '/libvarnel_hw_ctrl/ {print $3}')
[ "$(cd "$(dirname "$resolved")" && pwd)" = "$libdir" ] || fail "pkg-config host ran with $resolved"

# 1b. README's command for a prefix the dynamic loader does not search, as
#     written there; the host then starts with no LD_LIBRARY_PATH and finds
#     the loader's dlopen name through its RUNPATH too.
readme=$here/../../README.md
command=$(grep -E '^cc host\.c .*-Wl,-rpath,' "$readme") || fail "README gives no pkg-config command with -rpath"
mkdir -p "$work/readme"
cp "$here/host.c" "$work/readme/host.c"
(cd "$work/readme" && env -u LD_LIBRARY_PATH bash -c "$command" && env -u LD_LIBRARY_PATH ./a.out) ||
  fail "README's command does not give a host that starts: $command"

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
    $(pkg-config --cflags --libs varnel_host libusb-1.0) ||
    fail "$(basename "$example") does not build against the install"
  echo "host: $(basename "$example") builds against the install"
done
# 4. The installed varnel loads the installed libraries, not the build
#    tree's (which is still there).
LD_DEBUG=files env -u VARNEL_LIBDIR "$stage/bin/varnel" --sim session >"$work/session.log" 2>&1 ||
  { tail -n 20 "$work/session.log"; fail "installed varnel --sim session failed"; }
loaded=$(sed -n 's/.*file=\([^ ]*libvarnel_hw_[a-z0-9_]*\.so\.1\.0\) .*dynamically loaded.*/\1/p' "$work/session.log" | sort -u)
[ -n "$loaded" ] || fail "the installed varnel loaded no library"
for file in $loaded; do
  [ "$(cd "$(dirname "$file")" && pwd)" = "$libdir" ] || fail "the installed varnel loaded $file, not the one in $libdir"
done
# The uninstall target with the same DESTDIR removes every file again.
DESTDIR=$root "$cmake" --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "uninstall failed"; }
left=$(find "$root" ! -type d)
[ -z "$left" ] || fail "uninstall left $left"
echo "install test: staged in $stage (rule in ${rules%/*}), pkg-config, README and find_package hosts ok, varnel uses $libdir, uninstalled"

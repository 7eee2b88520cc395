#!/usr/bin/env bash
# Builds the Debian packages from a clean copy of the tree (the files git
# tracks, so no build folder rides along and nothing lands beside the
# checkout), runs lintian (errors fail), unpacks every package into a
# throwaway root, checks each package's file list, and runs the packaged
# tool, a host built against the packaged -dev files and the Python package's
# pytest suite on the packaged files.
# usage: scripts/deb-test.sh   (KEEP=1 keeps the temp folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
fail() { echo "deb test: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || fail "$tool missing: run scripts/deps.sh"
done

tmp=$(mktemp -d /tmp/varnel-deb.XXXXXX)
[ "${KEEP:-}" = 1 ] && echo "deb test: working in $tmp" || trap 'rm -rf "$tmp"' EXIT
src=$tmp/varnel-hw
mkdir -p "$src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$src"

echo "deb test: dpkg-buildpackage -us -uc -b"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$tmp/build.log" 2>&1 || { tail -n 60 "$tmp/build.log"; fail "dpkg-buildpackage failed"; }

echo "deb test: lintian"
status=0
lintian --fail-on error --display-info "$tmp"/*.changes >"$tmp/lintian.log" 2>&1 || status=$?
# Root gets a warning of its own from lintian; it says nothing about the packages.
grep -v 'running with root privileges' "$tmp/lintian.log" || true
[ "$status" -eq 0 ] && ! grep -q '^E: ' "$tmp/lintian.log" || fail "lintian found errors"

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$triplet
libs="varnel_hw_ctrl varnel_hw_init_1536000 varnel_hw_init_768000"
docs() { printf '%s\n' "usr/share/doc/$1/changelog.gz" "usr/share/doc/$1/copyright"; }
expected_libvarnel_hw_ctrl1_0() {
  docs libvarnel-hw-ctrl1.0
  for l in $libs; do echo "$lib/lib$l.so.1.0"; done
}
expected_libvarnel_hw_dev() {
  docs libvarnel-hw-dev
  printf 'usr/include/%s\n' varnel_hw_ctrl.h varnel_hw_init.h varnel_usb_ids.h
  for l in $libs; do echo "$lib/lib$l.so"; echo "$lib/pkgconfig/$l.pc"; done
  printf "$lib/cmake/VarnelHw/%s\n" VarnelHwConfig.cmake VarnelHwConfigVersion.cmake
}
expected_varnel_tools() {
  docs varnel-tools
  printf 'usr/bin/%s\n' varnel varnel-image varnel-sim
  printf 'usr/share/man/man1/%s.1.gz\n' varnel varnel-image varnel-sim
  echo lib/udev/rules.d/60-varnel.rules
  echo usr/share/metainfo/io.varnel.varnel_tools.metainfo.xml
}
pydir=usr/lib/python3/dist-packages
expected_python3_varnel() {
  docs python3-varnel
  for f in python/varnel/*.py python/varnel/py.typed; do echo "$pydir/varnel/${f#python/varnel/}"; done
  echo "$pydir/varnel/_configuration.py"
}

root=$tmp/root
mkdir -p "$root"
for pkg in libvarnel-hw-ctrl1.0 libvarnel-hw-dev varnel-tools python3-varnel; do
  deb=$(ls "$tmp/${pkg}_"*.deb 2>/dev/null) || fail "no package $pkg built"
  dpkg -x "$deb" "$root"
  # Files and links, without the folders: exactly the expected list.
  got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
  want=$("expected_${pkg//[-.]/_}" | grep -v '^$' | sort)
  if [ "$got" != "$want" ]; then
    diff <(echo "$want") <(echo "$got") >&2 || true
    fail "$pkg: file list differs (< expected, > packaged)"
  fi
  echo "deb test: $pkg: $(echo "$got" | wc -l) files as expected"
done

# Each library's soname is its file name; the -dev link points at it.
for l in $libs; do
  so=$root/$lib/lib$l.so.1.0
  soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$l.so.1.0" ] || fail "lib$l: soname '$soname'"
  [ "$(readlink "$root/$lib/lib$l.so")" = "lib$l.so.1.0" ] || fail "lib$l.so does not link to the soname"
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "lib$l: NEEDED '$needed', expected libc.so.6 only"
done
rule=$root/lib/udev/rules.d/60-varnel.rules
ids=$root/usr/include/varnel_usb_ids.h
vid=$(sed -n 's/^#define VARNEL_USB_VID 0x//p' "$ids")
pid=$(sed -n 's/^#define VARNEL_USB_PID 0x//p' "$ids")
cmake -DRULE="$rule" -DVID="$vid" -DPID="$pid" -P udev/check_rule.cmake
grep -q '"/lib/udev/rules.d/60-varnel.rules"' "$ids" || fail "varnel_usb_ids.h names another rule path"
# The packaged control library keeps the exports and the host-provided imports.
bash tests/abi/check_library.sh "$root/$lib/libvarnel_hw_ctrl.so.1.0" libvarnel_hw_ctrl.so.1.0 \
  tests/abi/libvarnel_hw_ctrl.exports

# The packaged tool against the virtual receiver, with the packaged libraries.
"$root/usr/bin/varnel" --libdir "$root/$lib" --sim session >"$tmp/session.log" 2>&1 ||
  { cat "$tmp/session.log"; fail "packaged varnel --sim session failed"; }
grep -q "session: done" "$tmp/session.log" || fail "packaged session did not finish"

# A host against the packaged -dev files, with pkg-config and with find_package.
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
host=cmake/install-test/host.c
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$tmp/host-pc" "$host" $(pkg-config --cflags --libs varnel_hw_ctrl) -ldl
LD_LIBRARY_PATH=$root/$lib "$tmp/host-pc" "$root/$lib" >"$tmp/host-pc.log" 2>&1 ||
  { cat "$tmp/host-pc.log"; fail "pkg-config host failed"; }
cmake -S cmake/install-test -B "$tmp/host-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$tmp/host-cmake.log" 2>&1 &&
  cmake --build "$tmp/host-cmake" >>"$tmp/host-cmake.log" 2>&1 ||
  { cat "$tmp/host-cmake.log"; fail "find_package(VarnelHw) host did not build"; }
"$tmp/host-cmake/host" "$root/$lib" >>"$tmp/host-cmake.log" 2>&1 ||
  { cat "$tmp/host-cmake.log"; fail "find_package host failed"; }
grep -q "$root/$lib/libvarnel_hw_ctrl.so.1.0" <(LD_LIBRARY_PATH=$root/$lib ldd "$tmp/host-pc") ||
  fail "pkg-config host did not run with the packaged library"

# The Python package's suite on the packaged files: package, libraries, tool, launcher.
configuration=$root/$pydir/varnel/_configuration.py
grep -q '^LIBDIR: Optional\[str\] = None$' "$configuration" ||
  fail "python3-varnel names a library folder of its own (it should use the linker's path)"
command -v /usr/bin/python3 >/dev/null && /usr/bin/python3 -c 'import pytest, usb1' 2>/dev/null ||
  fail "Debian's python3 with python3-pytest and python3-usb1 is needed: run scripts/deps.sh"
found=$(PYTHONPATH=$root/$pydir /usr/bin/python3 -c 'import varnel; print(varnel.__file__)')
[ "$found" = "$root/$pydir/varnel/__init__.py" ] || fail "pytest would import $found"
PYTHONPATH=$root/$pydir VARNEL_LIBDIR=$root/$lib PYTHONDONTWRITEBYTECODE=1 \
  VARNEL_SIM=$root/usr/bin/varnel-sim VARNEL_TOOL=$root/usr/bin/varnel \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests >"$tmp/pytest.log" 2>&1 ||
  { cat "$tmp/pytest.log"; fail "the Python package's tests failed on the packaged files"; }
echo "deb test: python3-varnel: $(tail -n 1 "$tmp/pytest.log")"
echo "deb test: packages build, pass lintian, install and work from $root"

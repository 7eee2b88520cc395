#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from clean copies of the tree (the files git
# tracks, so no build folder rides along and nothing lands beside the
# checkout):
#  - the source package and the binaries (dpkg-gensymbols -c4, the package's
#    own tests), in the C locale;
#  - the binaries again in another folder, locale (French: the package's
#    tests under translated tool output), time zone, umask, home and clock:
#    every .deb must be the same file;
#  - the binaries for a receiver's own USB IDs: those alone have the udev
#    rule and the AppStream modalias;
# then lintian --pedantic on the source and the .debs (every tag not
# overridden with its reason fails), hardening-check on every packaged ELF,
# unpacks the packages into a throwaway root, checks each package's file
# list and runs the packaged tool, a host built against the packaged -dev
# files and the Python package's pytest suite on the packaged files; last,
# the autopkgtest (debian/tests) on the packages installed into a private
# copy-on-write view of this machine's /usr, /etc and /var.
# usage: scripts/deb-test.sh   (KEEP=1 keeps the temp folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
fail() { echo "deb test: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dh lintian hardening-check autopkgtest faketime; do
  command -v "$tool" >/dev/null || fail "$tool missing: run scripts/deps.sh"
done
# What this script reads of readelf, ldd, dpkg and lintian is in English.
export LC_ALL=C
unset LANGUAGE LANG

tmp=$(mktemp -d /tmp/varnel-deb.XXXXXX)
[ "${KEEP:-}" = 1 ] && echo "deb test: working in $tmp" || trap 'rm -rf "$tmp"' EXIT
jobs=$(nproc)
start=$SECONDS
mkdir -p "$tmp/home-a" "$tmp/home-b"

# build FOLDER NAME LOG ENV... -- ARGS: a clean copy in FOLDER/NAME, built by
# dpkg-buildpackage ARGS with the environment ENV (umask=MASK sets the umask).
build() {
  local folder=$1 name=$2 log=$3 mask=022 env=()
  shift 3
  while [ "$1" != -- ]; do
    case "$1" in umask=*) mask=${1#umask=} ;; *) env+=("$1") ;; esac
    shift
  done
  shift
  mkdir -p "$folder/$name"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$folder/$name"
  (cd "$folder/$name" && umask "$mask" && env "${env[@]}" dpkg-buildpackage -us -uc "$@") \
    >"$log" 2>&1 || { tail -n 60 "$log"; fail "dpkg-buildpackage $* in $folder failed (log: $log)"; }
}

# The French locale, made in a folder of this run where the system has none.
french=()
if ! locale -a | grep -qix 'fr_FR\.utf-\?8'; then
  mkdir -p "$tmp/locale"
  localedef -i fr_FR -f UTF-8 "$tmp/locale/fr_FR.UTF-8" || fail "localedef fr_FR.UTF-8 failed"
  french=(LOCPATH="$tmp/locale")
fi
french+=(LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 LANGUAGE=fr)

pkgs=$tmp/a
echo "deb test: dpkg-buildpackage -us -uc (source and binaries, C locale)"
build "$pkgs" varnel-hw "$tmp/build-a.log" umask=022 LC_ALL=C.UTF-8 TZ=UTC HOME=$tmp/home-a \
  DEB_BUILD_OPTIONS="parallel=$jobs" -- 
grep -Eq '(dh_makeshlibs|dpkg-gensymbols).* -c4' "$tmp/build-a.log" || fail "the build did not run dpkg-gensymbols -c4"
! grep -q 'dpkg-gensymbols: warning' "$tmp/build-a.log" || fail "dpkg-gensymbols warned: $(grep 'dpkg-gensymbols: warning' "$tmp/build-a.log")"

echo "deb test: dpkg-buildpackage -us -uc -b again (another folder, fr_FR.UTF-8, UTC+14, umask 002, +400 days)"
build "$tmp/b/another/folder" varnel-hw-1.0.0 "$tmp/build-b.log" umask=002 "${french[@]}" \
  TZ=Etc/GMT-14 HOME="$tmp/home-b" DEB_BUILD_OPTIONS="parallel=$jobs" faketime -f +400d -- -b
# The build's own messages in French: the package's tests ran in that locale.
grep -q 'paquet source' "$tmp/build-b.log" || fail "the second build did not run in French"
differ=() same=0
for deb in "$pkgs"/*.deb; do
  other="$tmp/b/another/folder/${deb##*/}"
  [ -e "$other" ] || fail "${deb##*/} was not made by the second build"
  if cmp -s "$deb" "$other"; then same=$((same + 1)); else differ+=("${deb##*/}"); fi
done
if [ ${#differ[@]} -gt 0 ]; then
  for d in "${differ[@]}"; do
    diffoscope --text - "$pkgs/$d" "$tmp/b/another/folder/$d" 2>&1 | head -n 60 || true
  done
  fail "not reproducible: ${differ[*]} differ between the two builds"
fi
echo "deb test: reproducible: $same of $same .debs identical between the two builds"

echo "deb test: dpkg-buildpackage -us -uc -B for the USB IDs 1d50:60a1 (no tests)"
build "$tmp/c" varnel-hw "$tmp/build-c.log" \
  VARNEL_CMAKE_OPTIONS="-DVARNEL_USB_VID=0x1d50 -DVARNEL_USB_PID=0x60a1" \
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs" -- -B
echo "deb test: three builds in $((SECONDS - start)) s"

echo "deb test: lintian --pedantic (source and binaries)"
status=0
# Every tag shown fails (E, W, I, P); an overridden one (O) is listed with
# its reason. (--fail-on beyond error would count the overridden ones too.)
lintian --pedantic --display-info --show-overrides "$pkgs"/*.changes >"$tmp/lintian.log" 2>&1 ||
  status=$?
# Root gets a warning of its own from lintian; it says nothing about the packages.
grep -v 'running with root privileges' "$tmp/lintian.log" || true
if [ "$status" -ne 0 ] || grep -q '^[EWIP]: ' "$tmp/lintian.log"; then
  fail "lintian: tags without an override"
fi
echo "deb test: lintian --pedantic: no tag but $(grep -c '^O: ' "$tmp/lintian.log" || true) overridden with a reason"

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$triplet
libs="varnel_hw_ctrl varnel_hw_init_1536000 varnel_hw_init_768000"
docs() { printf '%s\n' "usr/share/doc/$1/changelog.gz" "usr/share/doc/$1/copyright"; }
expected_libvarnel_hw_ctrl1_0() {
  docs libvarnel-hw-ctrl1.0
  for l in $libs; do echo "$lib/lib$l.so.1.0"; done
}
expected_libvarnel_host1() {
  docs libvarnel-host1
  printf "$lib/%s\n" libvarnel_host.so.1 libvarnel_host.so.1.0.0
}
expected_libvarnel_hw_dev() {
  docs libvarnel-hw-dev
  # The host library's development files.
  echo usr/include/varnel_host.h
  echo "$lib/libvarnel_host.so"
  echo "$lib/pkgconfig/varnel_host.pc"
  printf "$lib/cmake/VarnelHost/%s\n" VarnelHostConfig.cmake VarnelHostConfigVersion.cmake \
    VarnelHostTargets.cmake VarnelHostTargets-none.cmake
  echo usr/share/doc/libvarnel-hw-dev/host-guide.md.gz
  echo usr/share/doc/libvarnel-hw-dev/examples/varnel_example.c
  printf 'usr/include/%s\n' varnel_hw_ctrl.h varnel_hw_init.h varnel_usb_ids.h
  for l in $libs; do echo "$lib/lib$l.so"; echo "$lib/pkgconfig/$l.pc"; done
  printf "$lib/cmake/VarnelHw/%s\n" VarnelHwConfig.cmake VarnelHwConfigVersion.cmake \
    VarnelHwTargets.cmake VarnelHwTargets-none.cmake
  # The API reference: a page per library, one per exported function (the
  # libraries' operation lists, as the tables program wrote them in the build).
  local obj
  obj=$pkgs/varnel-hw/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
  printf 'usr/share/man/man3/%s.3.gz\n' libvarnel_hw_ctrl libvarnel_hw_init \
    $(cat "$obj/man/api-functions.txt")
  # The host library's: its own page and one for each name of its header
  # (functions, structures, enumerations), all varnel_host_*, as doxygen made them.
  echo usr/share/man/man3/libvarnel_host.3.gz
  (cd "$obj/man/api/man/man3" && printf 'usr/share/man/man3/%s.gz\n' varnel_host_*.3)
}
expected_varnel_tools() {
  docs varnel-tools
  printf 'usr/bin/%s\n' varnel varnel-image varnel-sim
  echo "$lib/varnel/libvarnel_sim_yield.so"
  echo "$lib/wireshark/plugins/varnel.lua"
  printf 'usr/share/man/man1/%s.1.gz\n' varnel varnel-image varnel-sim
  echo usr/share/doc/varnel-tools/README.Debian
  echo usr/share/lintian/overrides/varnel-tools
}
pydir=usr/lib/python3/dist-packages
expected_python3_varnel() {
  docs python3-varnel
  for f in python/varnel/*.py python/varnel/py.typed; do echo "$pydir/varnel/${f#python/varnel/}"; done
  echo "$pydir/varnel/_configuration.py"
  for f in python/examples/*.py; do echo "usr/share/doc/python3-varnel/examples/${f##*/}"; done
}

root=$tmp/root
mkdir -p "$root"
for pkg in libvarnel-hw-ctrl1.0 libvarnel-host1 libvarnel-hw-dev varnel-tools python3-varnel; do
  deb=$(ls "$pkgs/${pkg}_"*.deb 2>/dev/null) || fail "no package $pkg built"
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

# dh-python: the interpreter dependency it computes, and the byte-compiling
# on installation (none shipped).
python_deb=$(ls "$pkgs"/python3-varnel_*.deb)
dpkg-deb -f "$python_deb" Depends | grep -q 'python3:any' || fail "python3-varnel: no \${python3:Depends}"
postinst=$(dpkg-deb -I "$python_deb" postinst 2>/dev/null || true)
grep -Eq '^[[:space:]]+py3compile -p python3-varnel' <<<"$postinst" ||
  fail "python3-varnel: its postinst does not byte-compile the package"

# Each library's soname is its file name; the -dev link points at it.
for l in $libs; do
  so=$root/$lib/lib$l.so.1.0
  soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$l.so.1.0" ] || fail "lib$l: soname '$soname'"
  [ "$(readlink "$root/$lib/lib$l.so")" = "lib$l.so.1.0" ] || fail "lib$l.so does not link to the soname"
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "lib$l: NEEDED '$needed', expected libc.so.6 only"
done
# Built for the shared test IDs: no rule and no modalias (the file list has
# neither), and the access hint names the rule the user installs.
ids=$root/usr/include/varnel_usb_ids.h
grep -q '^#define VARNEL_USB_VID 0x1209$' "$ids" && grep -q '^#define VARNEL_USB_PID 0x0001$' "$ids" ||
  fail "the default build is not for the test IDs 1209:0001"
grep -q '"/etc/udev/rules.d/60-varnel.rules"' "$ids" || fail "varnel_usb_ids.h names another rule path"
# Built for 1d50:60a1: the rule for them where udev reads it, and the modalias.
ids_root=$tmp/c/root
dpkg -x "$(ls "$tmp/c"/varnel-tools_*.deb)" "$ids_root"
dpkg -x "$(ls "$tmp/c"/libvarnel-hw-dev_*.deb)" "$ids_root"
rule=$ids_root/lib/udev/rules.d/60-varnel.rules
[ -e "$rule" ] || fail "the package for 1d50:60a1 has no udev rule"
cmake -DRULE="$rule" -DVID=1d50 -DPID=60a1 -P udev/check_rule.cmake
grep -q '"/lib/udev/rules.d/60-varnel.rules"' "$ids_root/usr/include/varnel_usb_ids.h" ||
  fail "the package for 1d50:60a1: varnel_usb_ids.h names another rule path"
metainfo=$ids_root/usr/share/metainfo/io.varnel.varnel_tools.metainfo.xml
grep -q '<modalias>usb:v1D50p60A1d\*</modalias>' "$metainfo" 2>/dev/null ||
  fail "the package for 1d50:60a1 has no AppStream modalias for them"
echo "deb test: the test IDs give no udev rule and no modalias; 1d50:60a1 give both"
# Every packaged ELF file as a distribution's checks see it.
elves=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  # The yield library's fortifiable calls are proven in bounds when compiled
  # (cmake/install-test/hardening.sh): nothing of it is left to check.
  case "$f" in */libvarnel_sim_yield.so) proven=(--nofortify) ;; *) proven=() ;; esac
  hardening-check --nocfprotection "${proven[@]}" "$f" >"$tmp/hardening.log" 2>&1 ||
    { cat "$tmp/hardening.log"; fail "hardening-check: ${f#"$root"}"; }
  elves=$((elves + 1))
done < <(find "$root" -type f -print0)
echo "deb test: hardening-check: $elves packaged ELF files pass (control-flow marks: see cmake/install-test/hardening.sh)"
# The packaged control library keeps the exports and the host-provided imports.
bash tests/abi/check_library.sh "$root/$lib/libvarnel_hw_ctrl.so.1.0" libvarnel_hw_ctrl.so.1.0 \
  tests/abi/libvarnel_hw_ctrl.exports VARNEL_HW_CTRL_1.0

# Dependencies as a fresh system sees them: every file a package needs at run
# time (the NEEDED closure of its programs and libraries, umockdev's preload
# that varnel-sim and varnel --sim give their child, the libraries varnel
# loads with dlopen, the programs it runs, the pc files the -dev pc files
# require, the pkg-config that VarnelHw's CMake file calls, the interpreter
# and ctypes loads of the Python package) must belong to a package in that
# package's dependency closure, Essential packages counted.
arch=$(dpkg --print-architecture)
declare -A providers
while read -r pkg provides; do
  for p in ${provides//,/ }; do [[ $p =~ ^[a-z0-9] ]] && providers[$p]+="$pkg "; done
done < <(dpkg-query -W -f='${Package} ${Provides}\n' | sed 's/([^)]*)//g')
package_depends() {  # the Depends and Pre-Depends of an installed or just built package
  local deb
  deb=$(ls "$pkgs/${1}_"*.deb 2>/dev/null) && { dpkg-deb -f "$deb" Depends Pre-Depends; return; }
  dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$1:$arch" 2>/dev/null ||
    dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$1" 2>/dev/null || true
}
closure() {  # every package that installing $@ brings, alternatives and providers included
  declare -A seen=()
  local queue=("$@" $(dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" {print $1}'))
  while [ ${#queue[@]} -gt 0 ]; do
    local name=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "${seen[$name]:-}" ] && continue
    seen[$name]=1
    for dep in $(package_depends "$name" | sed -e 's/([^)]*)//g' -e 's/Pre-Depends: \|Depends: //g' \
                   -e 's/:any//g; s/[,|]/ /g'); do
      queue+=("$dep" ${providers[$dep]:-})
    done
  done
  printf '%s\n' "${!seen[@]}"
}
owner() {  # the package that holds a file: ours from the .debs, the others from dpkg -S
  local file=$1 deb
  case "$file" in
    "$root"/*)
      for deb in "$pkgs"/*.deb; do
        dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "./${file#"$root"/}" &&
          { dpkg-deb -f "$deb" Package; return; }
      done ;;
    *)
      local real alt
      real=$(readlink -f "$file")
      for alt in "$file" "$real" "${file#/usr}" "/usr$file" "${real#/usr}" "/usr$real"; do
        dpkg -S "$alt" 2>/dev/null | sed -n '1s/: .*//p' | sed 's/, .*//; s/:[a-z0-9]*$//' | grep . && return
      done ;;
  esac
}
needs() {  # "file<TAB>what needs it", for every file a package needs at run time
  local elf pc req
  for elf in "$root"/usr/bin/* "$root/$lib"/*.so.1.0; do
    LD_LIBRARY_PATH=$root/$lib ldd "$elf" |
      awk -v by="${elf#"$root"/}" '$3 == "not" {print "not found: " $1 "\t" by}
        $3 ~ /^\// {print $3 "\t" by} $1 ~ /^\// {print $1 "\t" by}'
  done
  for elf in "$root"/usr/bin/varnel "$root"/usr/bin/varnel-sim; do
    LD_PRELOAD=libumockdev-preload.so.0 LD_LIBRARY_PATH=$root/$lib ldd "$elf" 2>&1 |
      awk -v by="preload of ${elf#"$root"/}" '/umockdev-preload/ && $3 !~ /^\// {print "not found: libumockdev-preload.so.0\t" by}
        $3 ~ /^\// {print $3 "\t" by}'
  done
  for l in $libs; do printf '%s\t%s\n' "$root/$lib/lib$l.so.1.0" "dlopen by usr/bin/varnel"; done
  for p in varnel varnel-sim; do printf '%s\t%s\n' "$root/usr/bin/$p" "run by usr/bin/varnel"; done
  for pc in "$root/$lib"/pkgconfig/*.pc; do
    for req in $(sed -n 's/^Requires: *//p' "$pc" | tr ',' ' '); do
      printf '%s\t%s\n' "$(pkg-config --path "$req")" "required by ${pc#"$root"/}"
    done
  done
  printf '%s\t%s\n' "$(command -v pkg-config)" "run by $lib/cmake/VarnelHw/VarnelHwConfig.cmake"
  # The Python package: Debian's interpreter, and what it loads with ctypes.
  printf '%s\t%s\n' /usr/bin/python3 "python3-varnel's interpreter"
  for so in libusb-1.0.so.0 libm.so.6; do
    printf '%s\t%s\n' "$(LD_PRELOAD=$so ldd /bin/true | awk -v so="$so" '$1 == so {print $3}')" \
      "python3-varnel's ctypes load"
  done
  for l in $libs; do printf '%s\t%s\n' "$root/$lib/lib$l.so.1.0" "python3-varnel's ctypes load"; done
}
package_of_needer() {
  case "$1" in
    python3-varnel*) echo python3-varnel ;;
    usr/bin/* | "preload of "* | "dlopen by "* | "run by usr/bin/"*) echo varnel-tools ;;
    "$lib"/*.so.1.0) echo libvarnel-hw-ctrl1.0 ;;
    *) echo libvarnel-hw-dev ;;
  esac
}
declare -A closures
for pkg in libvarnel-hw-ctrl1.0 libvarnel-hw-dev varnel-tools python3-varnel; do
  closures[$pkg]=" $(closure "$pkg" | tr '\n' ' ') "
done
checked=0
while IFS=$'\t' read -r file by; do
  pkg=$(package_of_needer "$by")
  [[ $file == "not found: "* ]] && fail "$pkg: $by needs ${file#not found: }, which is not to be found"
  holder=$(owner "$file")
  [ -n "$holder" ] || fail "$pkg: $file ($by) belongs to no package"
  [[ ${closures[$pkg]} == *" $holder "* ]] ||
    fail "$pkg: $file ($by) is in package $holder, which $pkg does not depend on"
  checked=$((checked + 1))
done < <(needs | sort -u)
echo "deb test: $checked run-time files, each in its package's dependency closure"

# The packaged tool against the virtual receiver, with the packaged libraries.
# Installed under /usr the tool finds the host library where the dynamic
# loader looks; unpacked here, it is told the folder.
export LD_LIBRARY_PATH=$root/$lib
"$root/usr/bin/varnel" --libdir "$root/$lib" --sim session >"$tmp/session.log" 2>&1 ||
  { cat "$tmp/session.log"; fail "packaged varnel --sim session failed"; }
grep -q "session: done" "$tmp/session.log" || fail "packaged session did not finish"

# And as a user does it: not root, in group plugdev.
if [ "$(id -u)" = 0 ]; then
  user=varnel-deb-test
  id "$user" >/dev/null 2>&1 || useradd --no-create-home --groups plugdev --shell /bin/sh "$user"
  trap 'userdel "$user" 2>/dev/null || true; [ "${KEEP:-}" = 1 ] || rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"
  as_user=(runuser -u "$user" --)
else
  id -Gn | tr ' ' '\n' | grep -qx plugdev || fail "run as root, or as a user in group plugdev"
  as_user=()
fi
(cd / && "${as_user[@]}" env HOME=/nonexistent "$root/usr/bin/varnel" --libdir "$root/$lib" --sim session) \
  >"$tmp/user-session.log" 2>&1 || { cat "$tmp/user-session.log"; fail "varnel --sim session as $("${as_user[@]}" id -un) failed"; }
grep -q "session: done" "$tmp/user-session.log" || fail "the user's session did not finish"
echo "deb test: packaged varnel --sim session as root and as $("${as_user[@]}" id -un) (groups: $("${as_user[@]}" id -Gn))"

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
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python >"$tmp/pytest.log" 2>&1 ||
  { cat "$tmp/pytest.log"; fail "the Python package's tests failed on the packaged files"; }
echo "deb test: python3-varnel: $(tail -n 1 "$tmp/pytest.log")"

# The autopkgtest, on the packages installed as apt installs them. The
# "null" testbed is this machine itself: in a mount namespace of its own,
# /usr, /etc and /var are overlays whose changes live in memory and vanish
# with it, so nothing is installed for other programs. apt gets no archive:
# the tests' dependencies besides the packages are installed here already.
# The installed packages are found where they are installed, not in the
# unpacked root.
unset LD_LIBRARY_PATH
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$tmp/overlay"
  # shellcheck disable=SC2016
  unshare --mount --propagation private bash -c '
    set -eu
    overlay=$1; shift
    mount -t tmpfs varnel-autopkgtest "$overlay"
    for d in usr etc var; do
      mkdir -p "$overlay/$d.upper" "$overlay/$d.work"
      mount -t overlay overlay -o "lowerdir=/$d,upperdir=$overlay/$d.upper,workdir=$overlay/$d.work" "/$d"
    done
    rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
    exec "$@"' sandbox "$tmp/overlay" \
    autopkgtest "$pkgs"/varnel-hw_*.dsc "$pkgs"/*.deb -- null >"$tmp/autopkgtest.log" 2>&1 ||
    { tail -n 60 "$tmp/autopkgtest.log"; fail "autopkgtest failed"; }
  dpkg-query -W varnel-tools >/dev/null 2>&1 && fail "autopkgtest left varnel-tools installed on this machine"
  echo "deb test: autopkgtest: $(sed -n '/@@@ summary/,$p' "$tmp/autopkgtest.log" | awk 'NF == 2 {printf "%s %s, ", $1, $2}' | sed 's/, $//')"
else
  echo "deb test: autopkgtest skipped: its testbed (overlays on /usr, /etc, /var) needs root"
fi
echo "deb test: packages build reproducibly, pass lintian, install and work from $root; $((SECONDS - start)) s"

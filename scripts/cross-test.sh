#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libraries and the in-process unit tests for every other Debian
# release architecture and runs them there: arm64, armel, armhf, mips64el,
# ppc64el and s390x (big-endian) under qemu-user, i386 natively. The target
# no-tests builds with -DBUILD_TESTING=OFF and neither pkg-config nor
# GoogleTest, as a bare builder would: the three libraries (libc their only
# NEEDED, their exports) and varnel-image, and nothing else.
#
# usage: scripts/cross-test.sh [all|deps|TARGET...]  (default: all; deps only installs)
# Build trees: build-TARGET/ beside the sources (BUILD_ROOT to move them), each
# with configure.log, build.log and ctest.log. Extra arguments for ctest go in
# CTEST_ARGS, e.g. CTEST_ARGS="-R Tuning"; JOBS caps the CPUs used (default:
# all CPUs this process may run on). Targets run side by side, one per CPU.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
src=${SOURCE_DIR:-$root}
build_root=${BUILD_ROOT:-$root}
jobs=${JOBS:-$(nproc)}
all_targets=(s390x mips64el armel ppc64el arm64 armhf i386 no-tests)  # slowest first
usage="usage: $0 [all|deps|$(IFS='|' && echo "${all_targets[*]}")]..."

only_deps=false
targets=()
for arg in "${@:-all}"; do
  case $arg in
    all) targets+=("${all_targets[@]}") ;;
    deps) targets+=("${all_targets[@]}") only_deps=true ;;
    arm64 | armel | armhf | i386 | mips64el | ppc64el | s390x | no-tests) targets+=("$arg") ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
# Each target once: two runs in one tree would build over each other.
declare -A seen=()
unique=()
for t in "${targets[@]}"; do
  [ -n "${seen[$t]:-}" ] || unique+=("$t")
  seen[$t]=1
done
targets=("${unique[@]}")

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# What each target needs beyond cmake, pkg-config, libusb's header (the build
# host's: it is architecture-independent) and GoogleTest's sources
# (libgtest-dev brings /usr/src/googletest). Multiarch gives GoogleTest for
# arm64, armhf, i386 and ppc64el; the libc6 of armel, mips64el and s390x cannot
# be co-installed with the build host's, so their GoogleTest is built from
# its sources with the cross compiler. g++-multilib conflicts with the armhf
# cross compiler; the i686 one does not. i386 runs natively with the
# multiarch C and C++ libraries that libusb-1.0-0-dev:i386 and libgtest-dev:i386 bring.
declare -A packages=(
  [arm64]="g++-aarch64-linux-gnu libgtest-dev:arm64"
  [armel]="g++-arm-linux-gnueabi"
  [armhf]="g++-arm-linux-gnueabihf libgtest-dev:armhf"
  [i386]="g++-i686-linux-gnu libgtest-dev:i386 libusb-1.0-0-dev:i386"
  [mips64el]="g++-mips64el-linux-gnuabi64"
  [ppc64el]="g++-powerpc64le-linux-gnu libgtest-dev:ppc64el"
  [s390x]="g++-s390x-linux-gnu"
)
declare -A multiarch=([arm64]=1 [armhf]=1 [i386]=1 [ppc64el]=1)

install_missing() {
  local wanted=(cmake pkg-config libgtest-dev libusb-1.0-0-dev qemu-user) missing=() p t
  for t in "$@"; do
    # shellcheck disable=SC2206
    wanted+=(${packages[$t]:-})
  done
  if dpkg-query -W -f='${Status}' g++-multilib 2>/dev/null | grep -q "install ok installed"; then
    # The i386 toolchain file falls back to the host compiler with -m32.
    wanted=("${wanted[@]/g++-i686-linux-gnu/}")
  fi
  for p in "${wanted[@]}"; do
    [ -n "$p" ] || continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  for t in "$@"; do
    if [ -n "${multiarch[$t]:-}" ] && ! dpkg --print-foreign-architectures | grep -qx "$t"; then
      $SUDO dpkg --add-architecture "$t"
    fi
  done
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# The build without tests: what it must make, and what it must leave out.
run_no_tests() {
  local build=$1 target_jobs=$2 start=$SECONDS rate f
  (cd "$src" && cmake --preset no-tests -B "$build") >"$build/configure.log" 2>&1 ||
    { echo "== no-tests: configure failed"; tail -40 "$build/configure.log"; return 1; }
  cmake --build "$build" -j "$target_jobs" >"$build/build.log" 2>&1 ||
    { echo "== no-tests: build failed"; grep -E -m 40 -B 2 -A 8 'error|Error' "$build/build.log"; return 1; }
  bash "$src/tests/abi/check_library.sh" "$build/control/libvarnel_hw_ctrl.so.1.0" \
    libvarnel_hw_ctrl.so.1.0 "$src/tests/abi/libvarnel_hw_ctrl.exports" VARNEL_HW_CTRL_1.0 || return 1
  for rate in 1536000 768000; do
    cmake -DNM=nm -DREADELF=readelf -DLIBRARY="$build/loader/libvarnel_hw_init_$rate.so.1.0" \
      -DSONAME="libvarnel_hw_init_$rate.so.1.0" -P "$src/tests/loader/exports.cmake" || return 1
  done
  "$build/tools/varnel-image/varnel-image" --version >/dev/null || return 1
  for f in tools/varnel/varnel tools/varnel-sim/varnel-sim examples/varnel_example tests CTestTestfile.cmake; do
    [ ! -e "$build/$f" ] || { echo "== no-tests: $f was made without tests or pkg-config"; return 1; }
  done
  echo "== no-tests: the libraries and varnel-image alone, $((SECONDS - start)) s"
}

# One target: configure, build and ctest in its own tree, output in its logs.
run() {
  local arch=$1 target_jobs=$2 build=$build_root/build-$1 start=$SECONDS built tested
  mkdir -p "$build"
  if [ "$arch" = no-tests ]; then
    run_no_tests "$build" "$target_jobs"
    return
  fi
  # The released build type's optimisation without its debug information,
  # which no one reads here and which costs a fifth of the build.
  # (CMakePresets.json: cross-TARGET, the toolchain file and the project's options.)
  (cd "$src" && cmake --preset "cross-$arch" -B "$build") >"$build/configure.log" 2>&1 ||
    { echo "== $arch: configure failed"; tail -40 "$build/configure.log"; return 1; }
  cmake --build "$build" -j "$target_jobs" >"$build/build.log" 2>&1 ||
    { echo "== $arch: build failed"; grep -E -m 40 -B 2 -A 8 'error|Error' "$build/build.log"; return 1; }
  built=$SECONDS
  # shellcheck disable=SC2086
  (cd "$build" && ctest -j "$target_jobs" --output-on-failure ${CTEST_ARGS:-}) >"$build/ctest.log" 2>&1 ||
    { echo "== $arch: tests failed (all output in $build/ctest.log)"
      grep -E -A 6 ': Failure$' "$build/ctest.log" | head -80; sed -n '/tests passed/,$p' "$build/ctest.log"
      return 1; }
  tested=$SECONDS
  echo "== $arch: $(grep -E 'tests passed' "$build/ctest.log");" \
    "$((tested - start)) s ($((built - start)) s build, $((tested - built)) s tests)"
}

install_missing "${targets[@]}"
! $only_deps || exit 0

# As many targets side by side as there are CPUs, each with its share.
slots=$((jobs < ${#targets[@]} ? jobs : ${#targets[@]}))
((slots > 0)) || slots=1
target_jobs=$((jobs / slots > 1 ? jobs / slots : 1))
echo "== cross: ${targets[*]}, $slots side by side with $target_jobs CPU(s) each"
start=$SECONDS
declare -A pid_of=() log_of=()
status=0 failed=()
finish() {  # waits for one running target and shows its output
  local t s
  # Polled: bash's wait -n -p leaves its variable unset for a target that
  # ended before the call, whose status then belongs to no target.
  while :; do
    for t in "${!pid_of[@]}"; do
      ! kill -0 "${pid_of[$t]}" 2>/dev/null || continue
      s=0
      wait "${pid_of[$t]}" || s=$?
      cat "${log_of[$t]}"
      rm -f "${log_of[$t]}"
      unset "pid_of[$t]"
      ((s == 0)) || { status=1; failed+=("$t"); }
      return
    done
    sleep 0.2
  done
}
for t in "${targets[@]}"; do
  ((${#pid_of[@]} < slots)) || finish
  log_of[$t]=$(mktemp)
  run "$t" "$target_jobs" >"${log_of[$t]}" 2>&1 &
  pid_of[$t]=$!
done
while ((${#pid_of[@]})); do finish; done
if ((status == 0)); then
  echo "== cross: $((SECONDS - start)) s, every target passed"
else
  echo "== cross: $((SECONDS - start)) s, FAILED; failed: $(IFS=' ' && echo "${failed[*]:-?}")"
fi
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libraries and the in-process unit tests for 32-bit targets and
# runs them there: armhf (Raspberry Pi OS and the like) under qemu-arm, i386
# natively. Installs the cross compilers, qemu-user and the target's GoogleTest
# and libusb headers first if they are missing.
#
# usage: scripts/cross-test.sh [armhf|i386|all|deps]  (default: all; deps only installs)
# Build trees: build-armhf/, build-i386/ beside the sources (BUILD_ROOT to move them).
# Extra arguments for ctest go in CTEST_ARGS, e.g. CTEST_ARGS="-R Tuning"; JOBS caps
# the parallel build and test jobs (default: all CPUs).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
src=${SOURCE_DIR:-$root}
build_root=${BUILD_ROOT:-$root}
jobs=${JOBS:-$(nproc)}
targets=${1:-all}
only_deps=false
case $targets in
  all) targets="armhf i386" ;;
  deps) targets="armhf i386" only_deps=true ;;
  armhf | i386) ;;
  *) echo "usage: $0 [armhf|i386|all|deps]" >&2; exit 2 ;;
esac

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# g++-multilib conflicts with Debian's armhf cross compiler; the i686 cross
# compiler does not, so it is what this script installs for i386.
packages_armhf=(g++-arm-linux-gnueabihf qemu-user libgtest-dev:armhf libusb-1.0-0-dev:armhf)
packages_i386=(g++-i686-linux-gnu libgtest-dev:i386 libusb-1.0-0-dev:i386)

install_missing() {
  local arch=$1 missing=() p
  shift
  for p in cmake pkg-config "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

run() {
  local arch=$1 build=$build_root/build-$1 start=$SECONDS
  local -n packages=packages_$arch
  if [ "$arch" = i386 ] && dpkg-query -W -f='${Status}' g++-multilib 2>/dev/null |
    grep -q "install ok installed"; then
    packages=(libgtest-dev:i386 libusb-1.0-0-dev:i386)  # the toolchain file falls back to -m32
  fi
  install_missing "$arch" "${packages[@]}" || return 1
  ! $only_deps || return 0

  echo "== $arch: configure and build in $build"
  mkdir -p "$build"
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_WERROR=ON >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; return 1; }
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 ||
    { tail -60 "$build/build.log"; return 1; }
  echo "== $arch: ctest"
  # run is called in an || list, where set -e does not act: a failed test must
  # end it here or the script would still exit 0.
  # shellcheck disable=SC2086
  (cd "$build" && ctest -j "$jobs" --output-on-failure ${CTEST_ARGS:-}) ||
    { echo "== $arch: tests failed"; return 1; }
  echo "== $arch: done in $((SECONDS - start)) s"
}

status=0
for t in $targets; do run "$t" || status=1; done
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a job needs, if missing:
#   deps.sh demo   the libraries, varnel and varnel-sim (scripts/demo.sh)
#   deps.sh test   the above and what the whole test suite needs (default)
set -euo pipefail
demo=(cmake make g++ pkg-config libusb-1.0-0-dev nlohmann-json3-dev umockdev libumockdev-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev tshark valgrind clang libclang-rt-14-dev
  python3 python3-pytest python3-mypy python3-usb1 python3-usb python3-venv python3-wheel usbutils
  dpkg-dev debhelper fakeroot lintian)
# The demo's packages come without their recommendations (documentation,
# mostly): a quicker first install.
options=()
case ${1:-test} in
  demo) packages=("${demo[@]}") options=(--no-install-recommends) ;;
  test) packages=("${demo[@]}" "${test[@]}") ;;
  *) echo "usage: deps.sh [demo|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the test suite need, if missing.
set -euo pipefail
packages=(cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev nlohmann-json3-dev umockdev libumockdev-dev tshark valgrind clang
  libclang-rt-14-dev python3 python3-pytest python3-mypy python3-usb1 python3-usb usbutils
  dpkg-dev debhelper fakeroot lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# README's first command: installs what is missing for the libraries and the
# two tools and the example host, builds only those (in a fresh tree without the tests, which
# scripts/test.sh turns on in the same tree), and runs a session of the host
# tool against the virtual receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh demo
# A fresh tree leaves the tests out; one configured already keeps its choice.
options=()
[ -f build/CMakeCache.txt ] || options=(-DBUILD_TESTING=OFF)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target varnel_hw_ctrl varnel_hw_init_1536000 \
  varnel_hw_init_768000 varnel varnel-sim varnel_sim_yield varnel_example
build/tools/varnel/varnel --sim session

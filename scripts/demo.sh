#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# README's first command: installs what is missing for the libraries and the
# two tools, builds only those (no tests: scripts/test.sh turns them on in the
# same tree), and runs a session of the host tool against the virtual
# receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh demo
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" --target varnel_hw_ctrl varnel_hw_init_1536000 \
  varnel_hw_init_768000 varnel varnel-sim varnel_sim_yield
build/tools/varnel/varnel --sim session

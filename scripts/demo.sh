#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# README's first command: installs what is missing, builds, and runs a session
# of the host tool against the virtual receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"
build/tools/varnel/varnel --sim session

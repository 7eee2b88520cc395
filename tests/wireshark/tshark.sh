#!/bin/bash
# SPDX-License-Identifier: MIT
# tshark as the tests run it: with no dissector but the ones they give it. A
# varnel.lua installed for the user or the machine would otherwise load first
# and decide what the capture shows. Personal folders go under HOME, a fresh
# folder unless VARNEL_TSHARK_HOME names one (with plugins the test put
# there); the global plugin folder is an empty one (WIRESHARK_PLUGIN_DIR).
# Wireshark ignores that variable for root, so under root tshark runs as an
# unprivileged user of a user namespace of its own, which keeps root's access
# to the files (where no such namespace can be made, it runs as it is).
# Usage: tshark.sh TSHARK-ARGUMENTS...
set -uo pipefail
# Its words and numbers are read by the tests: in the C locale.
export LC_ALL=C
conf=$(mktemp -d /tmp/varnel-tshark.XXXXXX) || exit 2
trap 'rm -rf "$conf"' EXIT
mkdir -p "$conf/global-plugins"
export HOME=${VARNEL_TSHARK_HOME:-$conf/home}
mkdir -p "$HOME"
export XDG_CONFIG_HOME=$HOME/.config WIRESHARK_CONFIG_DIR=$HOME/.config/wireshark
export WIRESHARK_PLUGIN_DIR=$conf/global-plugins
if [ "$(id -u)" = 0 ] && unshare --user --map-user=65534 --map-group=65534 true 2>/dev/null; then
  unshare --user --map-user=65534 --map-group=65534 tshark "$@"
else
  tshark "$@"
fi

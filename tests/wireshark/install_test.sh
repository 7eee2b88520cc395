#!/bin/bash
# SPDX-License-Identifier: MIT
# The dissector where the install puts it, and the per-user install that
# README gives, read by a tshark that is given no script: a capture of the
# virtual receiver shows the receiver's requests by name.
# Usage: install_test.sh BUILD_DIR VARNEL_TOOL CMAKE
set -euo pipefail
build=$1 tool=$2 cmake=$3
tmp=$(mktemp -d /tmp/varnel-wireshark-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$tmp/prefix" --component tools >/dev/null
plugin_dir=$(sed -n 's/^VARNEL_WIRESHARK_PLUGIN_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
installed=$tmp/prefix/$plugin_dir/varnel.lua
[ -f "$installed" ] || fail "cmake --install put no varnel.lua into $plugin_dir"
cmp -s "$installed" "$build/wireshark/varnel.lua" || fail "the installed varnel.lua is not the build's"

"$tool" --sim --pcap "$tmp/open.pcap" open >/dev/null 2>&1 || fail "varnel --sim open failed"

# README's per-user line, under a home of its own.
export HOME=$tmp/home LC_ALL=C
mkdir -p "$HOME"
cd "$build/.."
install -D -m 644 "$build/wireshark/varnel.lua" ~/.local/lib/wireshark/plugins/varnel.lua
out=$(tshark -r "$tmp/open.pcap" 2>"$tmp/errors")
grep -v 'Running as user' "$tmp/errors" | grep . && fail "tshark complained"
echo "$out" | grep -q 'VARNEL .* Firmware version reply: 1\.05$' || fail "no firmware version decoded: $out"
echo "$out" | grep -q 'VARNEL .* ADC register write 0x3F := 0xAA$' || fail "no ADC write decoded"
[ "$(echo "$out" | grep -vc ' VARNEL ')" = 0 ] || fail "frames not shown as the receiver's: $out"

# Installed and given again with -X, as README's lines allow: one of them serves.
tshark -X lua_script:"$build/wireshark/varnel.lua" -r "$tmp/open.pcap" >"$tmp/twice" 2>"$tmp/errors"
grep -v 'Running as user' "$tmp/errors" | grep . && fail "tshark complained with the plugin loaded twice"
cmp -s <(echo "$out") "$tmp/twice" || fail "loaded twice, the capture reads otherwise"

# Without it, the same capture is anonymous USB: the line above was the plugin's.
rm ~/.local/lib/wireshark/plugins/varnel.lua
tshark -r "$tmp/open.pcap" 2>/dev/null | grep -q ' VARNEL ' && fail "VARNEL without the plugin"
echo "install test: the installed and the per-user dissector both load"

#!/bin/bash
# SPDX-License-Identifier: MIT
# The dissector where the install puts it, and the per-user install that
# README gives, read by a tshark that is given no script: a capture of the
# virtual receiver shows the receiver's requests by name.
# A copy other than the one given with -X loaded first is reported, and each
# frame names the copy that dissected it.
# Usage: install_test.sh BUILD_DIR VARNEL_TOOL CMAKE TSHARK_SH
set -euo pipefail
build=$1 tool=$2 cmake=$3 tshark_sh=$4
tmp=$(mktemp -d /tmp/varnel-wireshark-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$tmp/prefix" --component tools >/dev/null
plugin_dir=$(sed -n 's/^VARNEL_WIRESHARK_PLUGIN_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
installed=$tmp/prefix/$plugin_dir/varnel.lua
[ -f "$installed" ] || fail "cmake --install put no varnel.lua into $plugin_dir"
cmp -s "$installed" "$build/wireshark/varnel.lua" || fail "the installed varnel.lua is not the build's"

"$tool" --sim --pcap "$tmp/open.pcap" open >/dev/null 2>&1 || fail "varnel --sim open failed"

# README's per-user line, under a home of its own; tshark reads no global plugin.
export HOME=$tmp/home VARNEL_TSHARK_HOME=$tmp/home
tshark() { "$tshark_sh" "$@"; }
mkdir -p "$HOME"
cd "$build/.."
personal=~/.local/lib/wireshark/plugins/varnel.lua
install -D -m 644 "$build/wireshark/varnel.lua" "$personal"
out=$(tshark -r "$tmp/open.pcap" 2>"$tmp/errors")
grep -v 'Running as user' "$tmp/errors" | grep . && fail "tshark complained"
echo "$out" | grep -q 'VARNEL .* Firmware version reply: 1\.05$' || fail "no firmware version decoded: $out"
echo "$out" | grep -q 'VARNEL .* ADC register write 0x3F := 0xAA$' || fail "no ADC write decoded"
[ "$(echo "$out" | grep -vc ' VARNEL ')" = 0 ] || fail "frames not shown as the receiver's: $out"

# Installed and given again with -X, as README's lines allow: one of them serves.
tshark -X lua_script:"$build/wireshark/varnel.lua" -r "$tmp/open.pcap" >"$tmp/twice" 2>"$tmp/errors"
grep -v 'Running as user' "$tmp/errors" | grep . && fail "tshark complained with the plugin loaded twice"
cmp -s <(echo "$out") "$tmp/twice" || fail "loaded twice, the capture reads otherwise"

# Each frame names the copy that dissected it: version and FNV-1a digest.
version=$(sed -n 's/^local version = "\(.*\)"$/\1/p' "$build/wireshark/varnel.lua")
digest() {
  /usr/bin/python3 -c 'import sys
h = 2166136261
for b in open(sys.argv[1], "rb").read():
    h = ((h ^ b) * 16777619) % 2**32
print("%08x" % h)' "$1"
}
copy() { tshark "$@" -r "$tmp/open.pcap" -T fields -e varnel.dissector 2>/dev/null | sort -u; }
[ "$(copy)" = "varnel.lua $version, build $(digest "$personal") ($personal)" ] ||
  fail "frames name another copy than the per-user one: $(copy)"

# An older copy installed for the user is loaded first: the build's given with
# -X is not used, and tshark says so, naming both.
sed 's/^local version = ".*"/local version = "0.9.0"/' "$build/wireshark/varnel.lua" >"$personal"
tshark -X lua_script:"$build/wireshark/varnel.lua" -r "$tmp/open.pcap" >/dev/null 2>"$tmp/errors"
grep -q "varnel.lua: $build/wireshark/varnel.lua ($version, build .*) is not used: $personal (0.9.0, build .*), loaded first" "$tmp/errors" ||
  fail "an older per-user copy is not reported: $(cat "$tmp/errors")"
[ "$(copy -X lua_script:"$build/wireshark/varnel.lua" | cut -d' ' -f2)" = "0.9.0," ] ||
  fail "frames do not name the older copy that dissected them"
# One from before copies had versions: no version to show, but still the clash.
printf 'local p = Proto("varnel", "Varnel receiver")\nregister_postdissector(p)\n' >"$personal"
tshark -X lua_script:"$build/wireshark/varnel.lua" -r "$tmp/open.pcap" >/dev/null 2>"$tmp/errors"
grep -q "is not used: an older varnel.lua without a version, loaded first" "$tmp/errors" ||
  fail "a per-user copy without a version is not reported: $(cat "$tmp/errors")"

# Without it, the same capture is anonymous USB: the line above was the plugin's.
rm "$personal"
tshark -r "$tmp/open.pcap" 2>/dev/null | grep -q ' VARNEL ' && fail "VARNEL without the plugin"
echo "install test: the installed and the per-user dissector both load"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A file written over a longer one keeps nothing of the old tail: an EEPROM
# backup is exactly its 80 bytes (and loads again), a capture is the size of
# the same run's capture into a new file, from the tool and from the
# launcher. A file one byte longer than it may be is refused at that byte:
# an image of 212,393 bytes, an EEPROM file of 81.
# usage: file_sizes_test.sh VARNEL VARNEL_SIM VARNEL_IMAGE IMAGE
set -euo pipefail
varnel=$1 sim=$2 image_tool=$3 image=$4
export LC_ALL=C
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
fail() { echo "file sizes test: $*" >&2; exit 1; }
size() { stat -c %s "$1"; }
# An older file at the path, SIZE bytes of 0xAA.
older() { head -c "$2" /dev/zero | tr '\0' '\252' >"$1"; }

# The EEPROM backup over a longer file, then loaded as the unit's EEPROM.
/usr/bin/python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes(range(7, 87)))' "$d/unit"
older "$d/backup" 4096
"$varnel" --sim --eeprom "$d/unit" --quiet eeprom dump --out "$d/backup" >/dev/null
[ "$(size "$d/backup")" = 80 ] || fail "eeprom dump --out over 4096 bytes left $(size "$d/backup") bytes"
cmp "$d/unit" "$d/backup" || fail "the backup is not the unit's EEPROM"
"$varnel" --sim --eeprom "$d/backup" --quiet info >/dev/null 2>"$d/err" ||
  fail "--eeprom does not load the backup: $(cat "$d/err")"

# A backup the file system takes only in part (a file-size limit of 40
# bytes, SIGXFSZ ignored: the first write stops at 40, the next fails) is a
# failure naming the file, never an 80-byte success with half a file. Only
# the tool under the launcher gets the limit; its output goes to a pipe,
# which the limit leaves alone.
status=0
err=$("$sim" --no-pauses -- sh -c 'trap "" XFSZ; exec prlimit --fsize=40 "$@"' sh \
  "$varnel" --quiet eeprom dump --out "$d/limited" 2>&1 | cat) || status=$?
[[ $err == *"cannot write $d/limited"* ]] ||
  fail "eeprom dump --out under a 40-byte file-size limit: '$err', $(size "$d/limited") bytes"

# A capture over an older, longer one: the size of the same run's capture
# into a new file (the run's records have the same sizes on every run).
capture() {
  case $1 in
    tool) "$varnel" --sim --pcap "$2" --quiet cmd 11 ;;
    launcher) "$sim" --pcap "$2" -- "$varnel" --quiet cmd 11 ;;
  esac >/dev/null
}
for who in tool launcher; do
  capture "$who" "$d/$who-new.pcap"
  fresh=$(size "$d/$who-new.pcap")
  older "$d/$who.pcap" $((fresh * 4))
  capture "$who" "$d/$who.pcap"
  [ "$(size "$d/$who.pcap")" = "$fresh" ] ||
    fail "$who: --pcap over $((fresh * 4)) bytes left $(size "$d/$who.pcap"), a new file $fresh"
done

# One byte more than valid: refused at that byte, by the image tool and by
# the virtual receiver's EEPROM.
cp "$image" "$d/image"
printf '\0' >>"$d/image"
status=0
"$image_tool" check "$d/image" >"$d/out" 2>"$d/err" || status=$?
expected="$d/image: byte offset 212392: expected the end of the image after 212392 bytes, found 1 more bytes"
[ "$status" = 1 ] && [ "$(cat "$d/err")" = "$expected" ] && [ ! -s "$d/out" ] ||
  fail "an image of $(size "$d/image") bytes: status $status, '$(cat "$d/err" "$d/out")'"
# One byte short: refused where the file ends.
head -c 212391 "$image" >"$d/short-image"
status=0
"$image_tool" check "$d/short-image" >"$d/out" 2>"$d/err" || status=$?
expected="$d/short-image: byte offset 212391: expected 212392 bytes, found the end of the file after 212391"
[ "$status" = 1 ] && [ "$(cat "$d/err")" = "$expected" ] ||
  fail "an image of 212391 bytes: status $status, '$(cat "$d/err" "$d/out")'"
cp "$d/unit" "$d/long-unit"
printf '\0' >>"$d/long-unit"
status=0
"$varnel" --sim --eeprom "$d/long-unit" info >/dev/null 2>"$d/err" || status=$?
expected="varnel: EEPROM file $d/long-unit holds 81 bytes, expected 80 (0x4000 to 0x404F)"
[ "$status" = 2 ] && [ "$(cat "$d/err")" = "$expected" ] ||
  fail "an EEPROM file of 81 bytes: status $status, '$(cat "$d/err")'"
echo "file sizes test: backup 80 bytes over 4096, a partly written one refused, captures as new ones over 4 times their size," \
  "an image of 212393 and an EEPROM of 81 bytes refused at the byte more, one of 212391 at its end"

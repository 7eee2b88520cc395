#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# README's commands as a reader copies them: every line of its sh blocks runs
# in a fresh clone of the committed tree, in the order the README gives them,
# unless the table below says why this machine cannot run it. A line that
# fails fails the stage; a block the table does not know runs like any other,
# so a new README command is tried the day it is written.
#   readme-test.sh [README]   (default: the checkout's README.md)
# HOME is a folder of the run's own (the ~/.local install and the per-user
# Wireshark plugin land there); the /usr/local install is staged with DESTDIR.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
readme=${1:-$here/README.md}
export LC_ALL=C TZ=UTC

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
git clone -q "$here" "$work/clone"
mkdir -p "$work/home" "$work/stage"
cd "$work/clone"
# As root the commands run as nobody: a README line that would write outside
# the run's folder (a system install, a udev rule) fails instead of doing it.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

# Lines this machine cannot run: an extended regular expression over the
# command as README gives it, " => ", the reason.
skips=(
  '^bash scripts/test\.sh => the whole test command, which runs this stage'
  '^build/tools/varnel/varnel (init|--device|list|--serial|--path) => a real receiver on the bus'
  '^cmake -S \. -B build -DVARNEL_IMAGE_ => the FPGA vendor'"'"'s images'
  'udevadm => udev, which a container has not'
  '/etc/udev/rules\.d => the machine'"'"'s own udev rules'
  '^(apt-get|dpkg-buildpackage|adduser) => the package stage (scripts/deb-test.sh) builds, installs and tests the packages'
  '/opt/varnel => cmake/install-test runs this command word for word against a staged prefix'
)
# Lines that use what an install put down: they run after the README's last
# install, against it (host.c being the example host, as a reader's would be).
after_install='^(cc host\.c|varnel-sim -- \./my_host)'

# The README's sh blocks, one command a line (a trailing backslash joins the
# next line), comments dropped.
mapfile -t commands < <(awk '
  /^```sh/ { inside = 1; next }
  /^```/   { inside = 0; next }
  inside {
    line = $0
    if (line ~ /\\$/) { sub(/\\$/, "", line); held = held line; next }
    line = held line; held = ""
    sub(/[ \t]+#.*$/, "", line)
    if (line ~ /[^ \t]/) print line
  }' "$readme")

ran=0 skipped=0 failures=()
run() {
  local line=$1
  echo "+ $line"
  # The /usr/local install is staged: the run writes nothing outside its folder.
  if [[ $line == *build-local* ]]; then
    # ldconfig, which needs root, is left out of the staged install.
    line=${line% && ldconfig}
    "${as_user[@]}" env HOME="$work/home" DESTDIR="$work/stage" bash -euo pipefail -c "$line" ||
      failures+=("$line")
  else
    "${as_user[@]}" env HOME="$work/home" bash -euo pipefail -c "$line" || failures+=("$line")
  fi
  ran=$((ran + 1))
}
deferred=()
for line in "${commands[@]}"; do
  reason=""
  for s in "${skips[@]}"; do
    if [[ $line =~ ${s%% => *} ]]; then reason=${s#* => }; break; fi
  done
  if [ -n "$reason" ]; then
    echo "- $line"
    echo "  (not run here: $reason)"
    skipped=$((skipped + 1))
  elif [[ $line =~ $after_install ]]; then
    deferred+=("$line")
  else
    run "$line"
  fi
done

# The regenerated stand-in images are the committed ones, byte for byte.
git -c safe.directory='*' diff --quiet -- images || failures+=("varnel-image make: the images differ from the committed ones")

# The host lines against the ~/.local install: host.c is the example host
# where a line builds on the host library, and the install test's plain host
# where it links the control library alone.
export PKG_CONFIG_PATH=$work/home/.local/lib/pkgconfig LD_LIBRARY_PATH=$work/home/.local/lib
export PATH=$work/home/.local/bin:$PATH
for line in "${deferred[@]}"; do
  host=cmake/install-test/host.c
  [[ $line != *varnel_host* ]] || host=examples/varnel_example.c
  "${as_user[@]}" cp "$host" host.c
  run "$line"
done

echo "readme: $ran commands run, $skipped not run here, ${#failures[@]} failed"
for f in "${failures[@]}"; do echo "readme: failed: $f" >&2; done
[ ${#failures[@]} -eq 0 ]

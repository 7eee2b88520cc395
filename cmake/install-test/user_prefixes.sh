#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install as a user without root, into ~/.local and into a staging
# prefix (and, run as root, into a staging prefix as root): each install
# writes nothing outside its prefix, prints the line that activates the udev
# rule it left out, and works from there: the tool against the virtual
# receiver, examples/varnel_example.c built with pkg-config, and
# `import varnel` loading the prefix's libraries. Then the uninstall target's
# script removes every file again, with the bytecode the import wrote there.
# As root the user is nobody, with a HOME of its own; the build tree's
# install_manifest.txt and install_record.cmake (which cmake --install
# rewrites) are put back after. A checkout nobody cannot reach (a clone
# under mktemp -d, a home folder of mode 0700) is made reachable in a mount
# namespace of this test's own: each folder on the way that nobody may not
# enter is covered there by one it may enter, holding the same entries.
# usage: user_prefixes.sh BUILD_DIR WORK_DIR C_COMPILER CMAKE PYTHON
set -euo pipefail
build=$(cd "$1" && pwd) work=$2 cc=$3 cmake=$4 python=$5
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
fail() { echo "install test: $*" >&2; exit 1; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
reachable() { as_nobody test -r "$build/cmake_install.cmake" && as_nobody test -r "$source_dir/CMakeLists.txt"; }
keep=""  # the namespace's folder of the covered folders
release_keep() { [ -z "$keep" ] || { umount -l "$keep" && rmdir "$keep"; }; }

if [ "$(id -u)" -eq 0 ] && ! reachable && [ -z "${VARNEL_INSTALL_TEST_NAMESPACE:-}" ]; then
  exec env VARNEL_INSTALL_TEST_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi
if [ -n "${VARNEL_INSTALL_TEST_NAMESPACE:-}" ]; then
  keep=$(mktemp -d /tmp/varnel-install-keep.XXXXXX)
  mount -t tmpfs varnel-keep "$keep"
  trap release_keep EXIT
  # open_up PATH: every folder from / down to PATH that nobody may not enter.
  open_up() {
    local at="" part entry held
    local -a parts
    IFS=/ read -ra parts <<<"${1#/}"
    for part in "${parts[@]}"; do
      at=$at/$part
      as_nobody test -x "$at" && continue
      held=$(mktemp -d "$keep/folder.XXXXXX")
      mount --rbind "$at" "$held"
      mount -t tmpfs -o mode=0755 varnel-open "$at"
      for entry in "$held"/* "$held"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        if [ -L "$entry" ]; then
          cp -P "$entry" "$at/"
        else
          if [ -d "$entry" ]; then mkdir "$at/${entry##*/}"; else : >"$at/${entry##*/}"; fi
          mount --rbind "$entry" "$at/${entry##*/}"
        fi
      done
    done
  }
  open_up "$source_dir"
  open_up "$build"
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
manifest=$build/install_manifest.txt
record=$build/install_record.cmake
for f in "$manifest" "$record"; do
  rm -f "$work/${f##*/}.saved"
  [ ! -e "$f" ] || cp -p "$f" "$work/${f##*/}.saved"
done
restore() {
  for f in "$manifest" "$record"; do
    if [ -e "$work/${f##*/}.saved" ]; then cp -p "$work/${f##*/}.saved" "$f"; else rm -f "$f"; fi
  done
}
trap 'restore; release_keep' EXIT

# The user: this one, or nobody when this is root. Its HOME is under /tmp:
# nobody may not write in the build tree.
if [ "$(id -u)" -eq 0 ]; then
  user_home=$(mktemp -d /tmp/varnel-install-home.XXXXXX)
  chown nobody: "$user_home"
  # cmake --install rewrites the manifest and the record, which nobody may not create.
  for f in "$manifest" "$record"; do
    : >"$f"
    chmod 0666 "$f"
  done
  as_user() { as_nobody "$@"; }
  # Files of the checkout that only root may read (a umask of 077) keep
  # nobody from them still: no user install can be tried from there.
  if ! reachable; then
    echo "install test: skipped: user nobody cannot read $build or $source_dir (its files' modes)"
    exit 77
  fi
  trap 'rm -rf "$user_home"; restore; release_keep' EXIT
else
  user_home=$work/home
  mkdir -p "$user_home"
  as_user() { "$@"; }
fi
user_env=(env -i "HOME=$user_home" "PATH=/usr/local/bin:/usr/bin:/bin" "LANG=C.UTF-8")

# Which files a prefix's install put down, by the install's own log.
installed_files() { sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$1"; }

# One case: who installs (user, user-staging, root) and into which prefix.
check_prefix() {
  local who=$1 prefix=$2 run=(as_user "${user_env[@]}") log=$work/$1.log
  [ "$who" = root ] && run=("${user_env[@]}" "HOME=$work/root-home")
  local stamp=$work/$who.stamp
  touch "$stamp"
  sleep 1  # file times in whole seconds on some file systems
  "${run[@]}" "$cmake" --install "$build" --prefix "$prefix" >"$log" 2>&1 ||
    { cat "$log"; fail "$who: cmake --install --prefix $prefix failed"; }

  # Nothing outside the prefix: by the install's log, and on disk (the
  # folders shared with others running now are left out: /tmp, /work).
  local outside
  outside=$(installed_files "$log" | grep -v "^$prefix/" || true)
  [ -z "$outside" ] || fail "$who: installed outside $prefix: $outside"
  outside=$(find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/tmp -o -path /work -o -path "$prefix" \) -prune -o -newer "$stamp" \
    \( -iname '*varnel*' -o -name 'VarnelHw*' \) -print 2>/dev/null || true)
  [ -z "$outside" ] || fail "$who: written outside $prefix: $outside"
  outside=$(find "$user_home" "$work" \( -path "$prefix" -o -path "$work/*.log" \) -prune -o ! -type d \
    -newer "$stamp" -print)
  [ -z "$outside" ] || fail "$who: written outside $prefix: $outside"
  [ -z "$(find "$prefix" -name 60-varnel.rules)" ] || fail "$who: the udev rule went into $prefix"
  grep -q "^-- udev rule 60-varnel.rules not installed .*: $prefix/bin/varnel udev-rule [0-9a-f]*:[0-9a-f]* > /etc/udev/rules.d/60-varnel.rules && udevadm control --reload" "$log" ||
    fail "$who: no line that activates the udev rule in the install's output"

  # The tool, with the libraries of the prefix.
  local out
  out=$("${run[@]}" LD_DEBUG=files "$prefix/bin/varnel" --sim session 2>&1) ||
    { tail -n 20 <<<"$out"; fail "$who: $prefix/bin/varnel --sim session failed"; }
  local loaded
  loaded=$(sed -n 's/.*file=\([^ ]*libvarnel_hw_[a-z0-9_]*\.so\.1\.0\) .*dynamically loaded.*/\1/p' <<<"$out" |
    xargs -r realpath | sort -u)
  [ "$(wc -l <<<"$loaded")" = 2 ] || fail "$who: the tool loaded '$loaded', not the control library and one loader"
  grep -qv "^$prefix/" <<<"$loaded" && fail "$who: the tool loaded libraries from outside $prefix: $loaded"

  # The example host, built with pkg-config against the prefix, run under the
  # prefix's launcher; its RUNPATH finds the loader's dlopen name too.
  local pc libdir
  pc=$(find "$prefix" -name varnel_hw_ctrl.pc -print -quit)
  [ -n "$pc" ] || fail "$who: no varnel_hw_ctrl.pc under $prefix"
  libdir=$(realpath "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir varnel_hw_ctrl)")
  mkdir -p "$work/$who-host"
  chmod 0777 "$work/$who-host"
  # shellcheck disable=SC2046
  "${run[@]}" "$cc" -Wall -Wextra -o "$work/$who-host/varnel_example" "$source_dir/examples/varnel_example.c" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs varnel_host libusb-1.0) \
    -Wl,-rpath,"$libdir" || fail "$who: examples/varnel_example.c does not build with pkg-config"
  out=$(cd / && "${run[@]}" "$prefix/bin/varnel-sim" -- "$work/$who-host/varnel_example" 2>&1) ||
    { tail -n 20 <<<"$out"; fail "$who: the example host failed under $prefix/bin/varnel-sim"; }

  # The package, from where the interpreter imports it for this prefix (the
  # user site for ~/.local, no PYTHONPATH), with the prefix's libraries.
  local pythonpath=() package
  package=$(find "$prefix" -path '*/varnel/__init__.py' -print -quit)
  [ -n "$package" ] || fail "$who: no Python package under $prefix"
  [ "$who" = user ] || pythonpath=("PYTHONPATH=${package%/varnel/__init__.py}")
  out=$(cd / && "${run[@]}" "${pythonpath[@]}" "$prefix/bin/varnel-sim" -- "$python" -c "
import varnel
print('package', varnel.__file__)
print('receivers', len(varnel.list()))
varnel.state()
for path in sorted({l.split()[-1] for l in open('/proc/self/maps') if 'libvarnel_hw' in l}):
    print('library', path)
" 2>&1) || { echo "$out"; fail "$who: import varnel from $prefix failed"; }
  grep -q "^package $prefix/lib/python3[.0-9]*/[a-z]*-packages/varnel/__init__.py$" <<<"$out" ||
    fail "$who: not the package installed under $prefix: $out"
  grep -q "^receivers 1$" <<<"$out" || fail "$who: varnel.list() under the launcher: $out"
  [ "$(grep -c "^library $libdir/libvarnel_hw_ctrl.so.1.0$" <<<"$out")" = 1 ] ||
    fail "$who: the package did not load the control library of $libdir: $out"

  # Uninstall: what the install put down goes again, to the last file. The
  # target as root; its script as the user, who may not run make here.
  local uninstall=("${run[@]}" "$cmake" -DRECORD="$record" -P "$source_dir/cmake/uninstall.cmake")
  [ "$who" = root ] && uninstall=("$cmake" --build "$build" --target uninstall)
  "${uninstall[@]}" >"$work/$who.uninstall.log" 2>&1 ||
    { cat "$work/$who.uninstall.log"; fail "$who: uninstall failed"; }
  local left
  left=$(find "$prefix" ! -type d)
  [ -z "$left" ] || fail "$who: uninstall left $left"
  echo "install test: $who into $prefix: $(installed_files "$log" | wc -l) files, nothing outside, tool, example host and package ok, uninstalled"
}

check_prefix user "$user_home/.local"
stage=$work/stage-user
mkdir -p "$stage"
chmod 0777 "$stage"
check_prefix user-staging "$stage"
if [ "$(id -u)" -eq 0 ]; then
  check_prefix root "$work/stage-root"
fi

# SPDX-License-Identifier: MIT
# Sourced by the install tests: cmake --install rewrites the build tree's
# install_manifest.txt, which the uninstall target reads; the one of a real
# install is put back when the test ends (WORK.manifest keeps it meanwhile).
# usage: keep_install_manifest BUILD_DIR WORK_DIR
keep_install_manifest() {
  local build=$1 work=$2
  if [ -e "$build/install_manifest.txt" ]; then
    cp -p "$build/install_manifest.txt" "$work.manifest"
    trap "mv '$work.manifest' '$build/install_manifest.txt'" EXIT
  else
    trap "rm -f '$build/install_manifest.txt'" EXIT
  fi
}

# SPDX-License-Identifier: MIT
# Sourced by the install tests: cmake --install rewrites the build tree's
# install_manifest.txt and the install_record.cmake the uninstall target
# reads; a real install's are put back when the test ends (WORK.FILE keeps
# each meanwhile).
# usage: keep_install_manifest BUILD_DIR WORK_DIR
keep_install_manifest() {
  _keep_build=$1 _keep_work=$2
  for f in install_manifest.txt install_record.cmake; do
    rm -f "$_keep_work.$f"
    [ ! -e "$_keep_build/$f" ] || cp -p "$_keep_build/$f" "$_keep_work.$f"
  done
  trap restore_install_manifest EXIT
}

restore_install_manifest() {
  for f in install_manifest.txt install_record.cmake; do
    if [ -e "$_keep_work.$f" ]; then mv "$_keep_work.$f" "$_keep_build/$f"; else rm -f "$_keep_build/$f"; fi
  done
}

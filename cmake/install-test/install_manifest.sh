# SPDX-License-Identifier: MIT
# Sourced by the install tests: cmake --install rewrites the build tree's
# install_manifest.txt and the install_record.cmake the uninstall target
# reads; a real install's are put back when the test ends (WORK.FILE keeps
# each meanwhile).
# usage: keep_install_manifest BUILD_DIR WORK_DIR
keep_install_manifest() {
  _kept_build=$1 _kept_work=$2
  local f
  for f in install_manifest.txt install_record.cmake; do
    rm -f "$_kept_work.$f"
    [ ! -e "$_kept_build/$f" ] || cp -p "$_kept_build/$f" "$_kept_work.$f"
  done
  trap restore_install_manifest EXIT
}
restore_install_manifest() {
  local f
  for f in install_manifest.txt install_record.cmake; do
    if [ -e "$_kept_work.$f" ]; then mv "$_kept_work.$f" "$_kept_build/$f"; else rm -f "$_kept_build/$f"; fi
  done
}

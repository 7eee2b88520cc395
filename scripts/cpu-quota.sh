#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command with its processes held to a CPU quota: a cgroup of its own
# (cgroup v2 cpu.max, else the v1 cpu controller's cfs quota), removed after.
# The exit status is the command's; 1 with one line when no cgroup with a
# CPU quota can be made here (not root, no cpu controller).
# usage: scripts/cpu-quota.sh CPUS COMMAND [ARGS...]   (CPUS: a whole number of CPUs)
set -euo pipefail
cpus=${1:?usage: cpu-quota.sh CPUS COMMAND [ARGS...]}
shift
[ $# -gt 0 ] || { echo "usage: cpu-quota.sh CPUS COMMAND [ARGS...]" >&2; exit 2; }
period=100000
quota=$((cpus * period))
name=varnel-quota-$$
if [ -f /sys/fs/cgroup/cgroup.controllers ] && grep -qw cpu /sys/fs/cgroup/cgroup.controllers; then
  # v2: the folder beside this process's own cgroup (a leaf cannot hold both).
  parent=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)
  parent=${parent%/*}
  grep -qw cpu "$parent/cgroup.subtree_control" 2>/dev/null || echo +cpu >"$parent/cgroup.subtree_control" 2>/dev/null || true
  group=$parent/$name
  limit() { echo "$quota $period" >"$group/cpu.max"; }
elif [ -d /sys/fs/cgroup/cpu ] && [ -f /sys/fs/cgroup/cpu/cgroup.procs ]; then
  group=/sys/fs/cgroup/cpu$(sed -n 's/^[0-9]*:\(.*,\)\{0,1\}cpu\(,[^:]*\)\{0,1\}:\(.*\)$/\3/p' /proc/self/cgroup)
  group=${group%/}/$name
  limit() { echo "$period" >"$group/cpu.cfs_period_us" && echo "$quota" >"$group/cpu.cfs_quota_us"; }
else
  echo "cpu-quota: no cgroup cpu controller here (/sys/fs/cgroup)" >&2
  exit 1
fi
if ! mkdir "$group" 2>/dev/null || ! limit 2>/dev/null; then
  rmdir "$group" 2>/dev/null || true
  echo "cpu-quota: cannot make a cgroup with a CPU quota at $group (root only)" >&2
  exit 1
fi
# The command in the group; this shell waits outside it, then removes it.
status=0
bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' quota "$group" "$@" || status=$?
for _ in 1 2 3 4 5; do rmdir "$group" 2>/dev/null && break; sleep 0.2; done
exit $status

#!/usr/bin/env bash
# Shows the deadline: mounts examples/desktop-sys through slowfs with the
# NVMe drive's temp1_input hung (it answers after ten minutes), then runs
#   hwtemp-export --timeout 1, which answers in about a second with that
#     chip timed out and every other chip's readings, and
#   hwtemp, which has no deadline: still waiting after 3 s, it is ended
#     (SIGTERM: the hung read here is one that a signal interrupts).
# Always unmounts. Needs /dev/fuse, fusermount3 and the build's slowfs
# (libfuse3 at configure time); exits 77 (skipped) without them.
# Usage: examples/deadline.sh [BUILD_DIR]   (default: build beside examples/)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
skip() {
  echo "deadline demo skipped: $1"
  exit 77
}
[ -x "$build/slowfs" ] || skip "no $build/slowfs (libfuse3, Debian libfuse3-dev, was missing at configure time)"
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse is missing or not usable"
command -v fusermount3 >/dev/null || skip "no fusermount3 (Debian fuse3)"

work=$(mktemp -d)
mnt=$work/sys
mkdir "$mnt"
hung=devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/hwmon1/temp1_input
echo "600000 $hung" >"$work/delays"
"$build/slowfs" "$here/desktop-sys" "$mnt" "$work/delays" &
slowfs=$!
cleanup() {
  # Killed rather than asked to end, which would wait for the hung read.
  kill -KILL "$slowfs" 2>/dev/null
  wait "$slowfs" 2>/dev/null
  fusermount3 -u -z "$mnt" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
for _ in $(seq 500); do
  mountpoint -q "$mnt" && break
  sleep 0.01
done
mountpoint -q "$mnt" || {
  echo "slowfs did not mount $mnt"
  exit 1
}

now() { date +%s.%N; }
echo "\$ hwtemp-export --root MOUNT --timeout 1 --classes temp | grep outcome=\"timed_out\""
start=$(now)
# Bounded here too, so that a broken deadline fails the demo and still unmounts.
timeout -s KILL 20 "$build/hwtemp-export" --root "$mnt" --timeout 1 --classes temp >"$work/out" 2>"$work/err"
status=$?
took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
grep 'outcome="timed_out"} 1' "$work/out"
sed "s|$mnt|MOUNT|g" "$work/err"
printf 'exit status %s after %.2f s, with the %s current temperatures of the other chips\n' "$status" "$took" \
  "$(grep -c '^hwtemp_temp_celsius{' "$work/out")"

echo
echo "\$ HOST_SYS=MOUNT hwtemp"
start=$(now)
HOST_SYS=$mnt timeout 3 "$build/hwtemp" >"$work/out" 2>&1
status=$?
took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
if [ "$status" -eq 124 ]; then
  printf 'still waiting after %.2f s (no deadline): killed\n' "$took"
else
  printf 'hwtemp ended after %.2f s with status %s\n' "$took" "$status"
fi

#!/usr/bin/env bash
# Runs the deadline demo (deadline.sh) and checks that it shows what the
# README says: hwtemp-export --timeout 1 answers, exit status 0, with the
# hung chip timed out and the other chips read, and hwtemp still waiting
# when it is ended. No time is checked: the hang lasts ten minutes, the
# demo's waits three seconds. Exits 77 (skipped) where the demo cannot run.
# Usage: examples/deadline_test.sh BUILD_DIR
set -u
out=$("$(dirname "$0")/deadline.sh" "${1:?usage: $0 BUILD_DIR}" 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 77 ] && exit 77
[ "$status" -eq 0 ] || exit 1
for want in '^hwtemp_chip_outcome{chip="nvme",outcome="timed_out"} 1$' \
  '^hwtemp-export: read MOUNT/class/hwmon/hwmon1/temp1_input: timed out$' \
  '^exit status 0 after [0-9.]* s, with the 5 current temperatures of the other chips$' \
  '^still waiting after [0-9.]* s (no deadline): killed$'; do
  grep -q -- "$want" <<<"$out" || {
    echo "FAIL: the demo does not show /$want/"
    exit 1
  }
done

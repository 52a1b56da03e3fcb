#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS]: builds the libFuzzer targets with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each of them for
# SECONDS (default 60), all at once. New inputs go to a scratch corpus; the
# committed seeds in testdata/fuzz/ stay as they are. A finding is kept as
# build-fuzz/findings/TARGET/crash-* and makes the script fail.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${BUILD_DIR:-$src/build-fuzz}
# Every host/*_fuzz.cpp and platform/*_fuzz.cpp, as CMakeLists.txt builds
# them.
mapfile -t targets < <(cd "$src" && ls -- host/*_fuzz.cpp platform/*_fuzz.cpp |
  sed 's|^.*/||; s/_fuzz\.cpp$//')
cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DHWTEMP_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t" "$build/findings/$t"
  (cd "$build/findings/$t" &&
    "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$scratch/$t" "$src/testdata/fuzz/$t" >"$scratch/$t.log" 2>&1) &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/$t.log")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log")
    echo "fuzz $t: ok, $runs runs, $rate per second"
  else
    failed=$((failed + 1))
    echo "fuzz $t: FAILED" >&2
    grep -E 'ERROR|SUMMARY|Fail|: \[' "$scratch/$t.log" | head -n 20 >&2 || true
  fi
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]

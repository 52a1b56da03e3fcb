#!/usr/bin/env bash
# Builds hwtemp, the C floor and the tree generator (Release), makes trees of
# 0x0, 8x8, 64x32 and 512x32 chips x sensors, and prints for each: wall time
# (median of interleaved runs), system calls per attribute file, user
# instructions and peak resident size, hwtemp's beside the floor's and as a
# ratio. The empty tree's wall time is compared with a do-nothing C program.
# Needs strace, valgrind and GNU time (Debian: strace valgrind time).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-bench}
for tool in strace valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install strace valgrind time)" >&2; exit 1; }
done
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHWTEMP_BUILD_TESTS=OFF \
  -DHWTEMP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 4 >/dev/null
hw=$build/hwtemp floor=$build/bench/hwtemp_floor noop=$build/bench/noop
timeit=$build/bench/timeit
trees=$(mktemp -d)
trap 'rm -rf "$trees"' EXIT

syscalls() { HOST_SYS=$1 strace -f -c -o "$trees/strace" "$2" >/dev/null; awk '/ total$/ {print $4}' "$trees/strace"; }
instructions() {
  HOST_SYS=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peak_kb() { HOST_SYS=$1 /usr/bin/time -f %M "$2" 2>&1 >/dev/null; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

printf '| tree | wall us (hwtemp / floor / ratio) | syscalls per attribute | user instructions | peak RSS KiB (hwtemp / floor + 2x output) | output bytes |\n'
printf '|---|---|---|---|---|---|\n'
declare -A per_attr
for size in 0x0 8x8 64x32 512x32; do
  chips=${size%x*} sensors=${size#*x}
  tree=$trees/$size
  if [ "$chips" -eq 0 ]; then mkdir -p "$tree"; else "$build/bench/gen_tree" "$tree" "$chips" "$sensors"; fi
  HOST_SYS=$tree "$hw" >"$trees/a" && HOST_SYS=$tree "$floor" >"$trees/b"
  cmp -s "$trees/a" "$trees/b" || { echo "bench: hwtemp and the floor differ on $size" >&2; exit 1; }
  out=$(wc -c <"$trees/a")
  attrs=$((chips * sensors * 4))
  case $size in 512x32) runs=9 ;; 64x32) runs=41 ;; *) runs=301 ;; esac
  if [ "$chips" -eq 0 ]; then
    mapfile -t w < <(HOST_SYS=$tree "$timeit" "$runs" "$hw" "$noop")
    wall="${w[0]} / noop ${w[1]} / $(ratio "${w[0]}" "${w[1]}")"
    calls="$(syscalls "$tree" "$hw") in all / $(syscalls "$tree" "$floor")"
  else
    mapfile -t w < <(HOST_SYS=$tree "$timeit" "$runs" "$hw" "$floor")
    wall="${w[0]} / ${w[1]} / $(ratio "${w[0]}" "${w[1]}")"
    per_attr[$size]=$(awk -v t="${w[0]}" -v n="$attrs" 'BEGIN { print t / n }')
    a=$(syscalls "$tree" "$hw") b=$(syscalls "$tree" "$floor")
    calls="$(awk -v a="$a" -v n="$attrs" 'BEGIN { printf "%.2f", a / n }') / $(awk -v a="$b" -v n="$attrs" 'BEGIN { printf "%.2f", a / n }')"
  fi
  ia=$(instructions "$tree" "$hw") ib=$(instructions "$tree" "$floor")
  ra=$(peak_kb "$tree" "$hw") rb=$(peak_kb "$tree" "$floor")
  printf '| %s | %s | %s | %s / %s / %s | %s / %s | %s |\n' "$size" "$wall" "$calls" \
    "$ia" "$ib" "$(ratio "$ia" "$ib")" "$ra" "$((rb + 2 * out / 1024))" "$out"
done
echo
echo "wall time per attribute file: 64x32 ${per_attr[64x32]} us, 512x32 ${per_attr[512x32]} us," \
  "ratio $(ratio "${per_attr[512x32]}" "${per_attr[64x32]}")"

#!/usr/bin/env bash
# Builds hwtemp, the C floor and the tree generator (Release) and prints two
# tables.
#
# Fast trees: 0x0, 8x8, 64x32 and 512x32 chips x sensors, page-cached. For
# each: wall time and CPU time (user and system, all threads; medians of
# interleaved runs), system calls and user instructions per attribute file,
# and peak resident size, hwtemp's beside the floor's and as a ratio. The
# empty tree is compared with a do-nothing C program. Then hwtemp-export's
# wall and CPU time beside hwtemp's on the same trees, and its user
# instructions and peak resident size (bench/oneshot.sh).
#
# Slow trees: a FUSE mirror (testing/slowfs.c) that answers chosen files
# after a set delay, one read at a time per directory. hwtemp's wall time
# beside the sequential floor's. Then how far past its deadline hwtemp-export
# returns when a chip never answers.
#
# Needs perf (or strace), valgrind, GNU time and libfuse3; installs what is
# missing with apt-get (Debian packages, as root), and says so first.
# SLOW=0 leaves the slow table out, FAST=0 the fast one.
# bench/agent.sh measures hwtemp-export's endpoint beside node_exporter.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-bench}
need=()
command -v perf >/dev/null || need+=(linux-perf)
command -v strace >/dev/null || need+=(strace)
command -v valgrind >/dev/null || need+=(valgrind)
[ -x /usr/bin/time ] || need+=(time)
if [ "${SLOW:-1}" = 1 ]; then
  pkg-config --exists fuse3 2>/dev/null || need+=(libfuse3-dev fuse3 pkg-config)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "bench: installing the missing ${need[*]} with apt-get (Debian packages, as root)" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q "${need[@]}" >/dev/null
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHWTEMP_BUILD_TESTS=OFF \
  -DHWTEMP_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 4 >/dev/null
hw=$build/hwtemp floor=$build/bench/hwtemp_floor noop=$build/bench/noop
[ -x "$floor" ] || { echo "bench: no floor: it is built from ../shared/bench/floor.c beside the project (or -DHWTEMP_FLOOR_SOURCE=FILE)" >&2; exit 1; }
export_cmd=$build/hwtemp-export
timeit=$build/bench/timeit
trees=$(mktemp -d)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
  rm -rf "$trees"
}
trap cleanup EXIT

# System calls of one run, every thread's: perf counts them without
# slowing the run; strace stops at each call, so that page-cached reads look
# blocked to the watchdog, which then starts helpers (clone3, mmap, futex,
# clock_gettime ...) that a native run never starts. strace only where perf
# cannot count.
if perf stat -x, -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
  counter=perf
  syscalls() {
    local t=$1
    shift
    HOST_SYS=$t perf stat -x, -e raw_syscalls:sys_enter -o "$trees/perf" "$@" >/dev/null 2>&1 || true
    awk -F, '/raw_syscalls:sys_enter/ {print $1}' "$trees/perf"
  }
else
  counter=strace
  syscalls() {
    local t=$1
    shift
    HOST_SYS=$t strace -f -c -o "$trees/strace" "$@" >/dev/null 2>&1 || true
    awk '/ total$/ {print $4}' "$trees/strace"
  }
fi
# User instructions, all threads: the fewest of RUNS runs (default 1).
# Valgrind runs one thread at a time, slowly, which can make the watchdog
# take page-cached reads for slow ones and bring in helpers that a native
# run never starts; the fewest is the run without them.
instructions() {
  local best=
  for _ in $(seq "${3:-1}"); do
    local n
    n=$(HOST_SYS=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    if [ -z "$best" ] || [ "$n" -lt "$best" ]; then best=$n; fi
  done
  echo "$best"
}
peak_kb() { HOST_SYS=$1 /usr/bin/time -f %M "$2" 2>&1 >/dev/null; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
per() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.0f", a / n }'; }

if [ "${FAST:-1}" = 1 ]; then
echo "System calls counted by $counter; wall and CPU times are medians of interleaved runs."
echo
printf '| tree | wall us (hwtemp / floor / ratio) | CPU us (hwtemp / floor / ratio) | syscalls per attribute (hwtemp / floor / difference) | user instructions (hwtemp / floor / ratio; hwtemp per attribute) | peak RSS KiB (hwtemp / floor + 2x output) | output bytes |\n'
printf '|---|---|---|---|---|---|---|\n'
declare -A per_attr
for size in 0x0 8x8 64x32 512x32; do
  chips=${size%x*} sensors=${size#*x}
  tree=$trees/$size
  # The empty tree has an empty class/hwmon, as a machine without sensors
  # does (hwtemp would say on standard error that a root without it is none).
  if [ "$chips" -eq 0 ]; then mkdir -p "$tree/class/hwmon"; else "$build/bench/gen_tree" "$tree" "$chips" "$sensors"; fi
  HOST_SYS=$tree "$hw" >"$trees/a" && HOST_SYS=$tree "$floor" >"$trees/b"
  cmp -s "$trees/a" "$trees/b" || { echo "bench: hwtemp and the floor differ on $size" >&2; exit 1; }
  out=$(wc -c <"$trees/a")
  attrs=$((chips * sensors * 4))
  case $size in 512x32) runs=9 ;; 64x32) runs=41 ;; *) runs=301 ;; esac
  other=$floor
  [ "$chips" -eq 0 ] && other=$noop
  mapfile -t w < <(HOST_SYS=$tree "$timeit" "$runs" "$hw" "$other")
  read -r wa ca <<<"${w[0]}"
  read -r wb cb <<<"${w[1]}"
  if [ "$chips" -eq 0 ]; then
    wall="$wa / noop $wb / $(ratio "$wa" "$wb")"
    cpu="$ca / noop $cb / $(ratio "$ca" "$cb")"
    calls="$(syscalls "$tree" "$hw") in all / $(syscalls "$tree" "$floor")"
  else
    wall="$wa / $wb / $(ratio "$wa" "$wb")"
    cpu="$ca / $cb / $(ratio "$ca" "$cb")"
    per_attr[$size]=$(awk -v t="$wa" -v n="$attrs" 'BEGIN { print t / n }')
    a=$(syscalls "$tree" "$hw") b=$(syscalls "$tree" "$floor")
    calls="$(awk -v a="$a" -v n="$attrs" 'BEGIN { printf "%.2f", a / n }') / $(awk -v a="$b" -v n="$attrs" 'BEGIN { printf "%.2f", a / n }') / $(awk -v a="$a" -v b="$b" -v n="$attrs" 'BEGIN { printf "%+.3f", (a - b) / n }')"
  fi
  ia=$(instructions "$tree" "$hw" 3) ib=$(instructions "$tree" "$floor")
  ipa="-"
  [ "$attrs" -gt 0 ] && ipa=$(per "$ia" "$attrs")
  ra=$(peak_kb "$tree" "$hw") rb=$(peak_kb "$tree" "$floor")
  printf '| %s | %s | %s | %s | %s / %s / %s; %s | %s / %s | %s |\n' "$size" "$wall" "$cpu" "$calls" \
    "$ia" "$ib" "$(ratio "$ia" "$ib")" "$ipa" "$ra" "$((rb + 2 * out / 1024))" "$out"
done
echo
echo "wall time per attribute file: 64x32 ${per_attr[64x32]} us, 512x32 ${per_attr[512x32]} us," \
  "ratio $(ratio "${per_attr[512x32]}" "${per_attr[64x32]}")"

# hwtemp-export, one-shot (Prometheus text, root from HOST_SYS), beside the
# floor on the example trees and the generated ones, timed interleaved in one
# run: wall time at most 1.10x the floor's on the small real trees and 1.05x
# from 64x32 up, system calls at most 1.03x. The floor reads temperatures
# only: so does the export where it has --classes.
export_args=
"$export_cmd" --help | grep -q -- '--classes' && export_args=" --classes temp"
echo
echo "hwtemp-export${export_args}, one-shot, beside the floor (system calls by $counter)"
echo
printf '| tree | wall us (floor / hwtemp-export / ratio) | CPU us (floor / hwtemp-export / ratio) | syscalls (floor / hwtemp-export / ratio) |\n'
printf '|---|---|---|---|\n'
for size in desktop-sys node-exporter 8x8 64x32 512x32; do
  case $size in
    desktop-sys) tree=$src/examples/desktop-sys runs=301 ;;
    node-exporter) tree=$src/testdata/node-exporter/sys runs=301 ;;
    512x32) tree=$trees/$size runs=9 ;;
    64x32) tree=$trees/$size runs=41 ;;
    *) tree=$trees/$size runs=301 ;;
  esac
  mapfile -t w < <(HOST_SYS=$tree "$timeit" "$runs" "$floor" "$export_cmd$export_args")
  read -r wa ca <<<"${w[0]}"
  read -r wb cb <<<"${w[1]}"
  # shellcheck disable=SC2086 # the options are words
  a=$(syscalls "$tree" "$floor") b=$(syscalls "$tree" "$export_cmd" $export_args)
  printf '| %s | %s / %s / %s | %s / %s / %s | %s / %s / %s |\n' "$size" "$wa" "$wb" "$(ratio "$wb" "$wa")" \
    "$ca" "$cb" "$(ratio "$cb" "$ca")" "$a" "$b" "$(ratio "$b" "$a")"
done

# hwtemp-export's user instructions and peak resident size, one-shot.
"$src/bench/oneshot.sh" "$build" "$trees"
fi

[ "${SLOW:-1}" = 1 ] || exit 0
slowfs=$build/slowfs
[ -x "$slowfs" ] || { echo "bench: slowfs was not built (libfuse3-dev missing?)" >&2; exit 1; }

# slow_tree NAME SLOW_CHIPS FILES MS FAST_CHIPS: the root $trees/NAME.root
# with chips hwmon0.. of FILES temp<i>_input files each. As in sysfs, where
# class/hwmon/hwmon<N> links to the device: the first SLOW_CHIPS chips link
# into a slowfs mount where each of their files takes MS per read; the rest
# are page-cached directories.
slow_tree() {
  local name=$1 slow=$2 files=$3 ms=$4 fast=$5
  local src=$trees/$1.src root=$trees/$1.root mnt=$trees/$1.mnt
  mkdir -p "$src" "$root/devices" "$root/class/hwmon" "$mnt"
  : >"$trees/$name.delays"
  for ((c = 0; c < slow + fast; c++)); do
    local chip=hwmon$c dir
    if [ "$c" -lt "$slow" ]; then dir=$src/$chip; else dir=$root/class/hwmon/$chip; fi
    mkdir -p "$dir"
    echo "chip$c" >"$dir/name"
    for ((f = 1; f <= files; f++)); do
      echo $((30000 + c * 100 + f)) >"$dir/temp${f}_input"
      [ "$c" -lt "$slow" ] && echo "$ms $chip/temp${f}_input" >>"$trees/$name.delays"
    done
    [ "$c" -lt "$slow" ] && ln -s "$mnt/$chip" "$root/class/hwmon/$chip"
  done
  "$slowfs" "$src" "$mnt" "$trees/$name.delays" >/dev/null 2>&1 &
  mounts+=("$mnt")
  for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.05; done
  mountpoint -q "$mnt" || { echo "bench: slowfs did not mount" >&2; exit 1; }
}
# Wall time of one run, in seconds.
wall_s() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

echo
printf '| slow tree | slowest chip s | target s | hwtemp s | ReadSensors s | floor s | hwtemp / floor |\n'
printf '|---|---|---|---|---|---|---|\n'
for shape in "23x1x750+0" "12x4x25+0" "4x8x10+40"; do
  IFS='x+' read -r chips files ms fast <<<"$shape"
  name=slow$chips
  slow_tree "$name" "$chips" "$files" "$ms" "$fast"
  mnt=$trees/$name.root
  HOST_SYS=$mnt "$hw" >"$trees/sa" && HOST_SYS=$mnt "$floor" >"$trees/sb"
  cmp -s "$trees/sa" "$trees/sb" || { echo "bench: hwtemp and the floor differ on $shape" >&2; exit 1; }
  slowest=$(awk -v f="$files" -v m="$ms" 'BEGIN { printf "%.3f", f * m / 1000 }')
  target=$(awk -v s="$slowest" 'BEGIN { printf "%.3f", 1.2 * s + 0.05 }')
  h=() r=() f=()
  for _ in 1 2 3; do
    h+=("$(HOST_SYS=$mnt wall_s "$hw")")
    r+=("$(wall_s "$build/bench/read_sensors" "$mnt")")
    f+=("$(HOST_SYS=$mnt wall_s "$floor")")
  done
  hm=$(median3 "${h[@]}") rm=$(median3 "${r[@]}") fm=$(median3 "${f[@]}")
  printf '| %s chips x %s files x %s ms%s | %s | %s | %s | %s | %s | %s |\n' "$chips" "$files" "$ms" \
    "$([ "$fast" -gt 0 ] && echo ", $fast fast chips")" "$slowest" "$target" "$hm" "$rm" "$fm" \
    "$(ratio "$hm" "$fm")"
done

# ReadSensors against a chip whose read never ends in time: 50 calls, each
# with a deadline 100 ms ahead, and how far past it they return.
slow_tree hung 1 1 60000 8
read -r worst median < <("$build/bench/read_sensors" "$trees/hung.root" 50 100)
echo
echo "ReadSensors, 50 calls with a 100 ms deadline, one chip hung: returned past the deadline by at most $worst ms (median $median ms)"

# hwtemp-export --timeout 1 on the same tree: how far past the second each
# run returns, start-up and output included; the worst of 10 runs.
late=0
for _ in $(seq 10); do
  t=$(wall_s "$export_cmd" --root "$trees/hung.root" --timeout 1)
  late=$(awk -v a="$late" -v t="$t" 'BEGIN { d = (t - 1) * 1000; print (d > a ? d : a) }')
done
echo "hwtemp-export --timeout 1 with a chip that never answers: returns at most ${late} ms past 1 s (worst of 10)"

# ReadSensors with default options beside ScanTemperatures, page-cached.
if [ "${FAST:-1}" = 1 ]; then
  echo
  "$build/bench/hostinfo_bench" --benchmark_filter='ScanTemperatures|ReadSensors' \
    --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_median/ { print $1, $2, $3 }'
fi

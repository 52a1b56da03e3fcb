#!/usr/bin/env bash
# hwtemp-export's warm endpoint (--listen) beside node_exporter's hwmon
# collector alone, side by side in one run, on the real machine's tree
# (testdata/node-exporter), on a 64x32 gen_tree tree with device links
# (without them node_exporter names chips by their `name` and merges them)
# and on one of every class (gen_tree --every-class), both read whole.
# Each server is scraped as Prometheus scrapes, on one kept-alive loopback
# connection with gzip accepted and a scrape timeout sent, and measured:
#   - CPU per scrape: the CPU time of all its threads over SCRAPES scrapes
#     (default 1000), taken in turns of 50 with the other server's (its
#     time while idle in the other's turns included), by `perf stat`'s
#     task-clock, or where perf cannot be had, from the user and system
#     clock ticks of /proc/PID/stat, whose 10 ms steps make it coarse;
#   - system calls per scrape, per re-read file (each file of state: every
#     `_input`, alarm and fault file, the bare `pwm<i>` and the `_average`
#     files), over 20 scrapes: all of the process's threads,
#     counted by `perf stat` (the raw_syscalls:sys_enter event), or by
#     `strace -c -f` where perf cannot be had; strace slows the traced
#     threads, which makes a Go program spin and call more;
#   - resident memory (VmRSS) after the SCRAPES scrapes.
# Then the ratios of hwtemp-export's figures to node_exporter's.
#
# Measures HWTEMP_EXPORT when set (any build of hwtemp-export: the lead's,
# after a merge), else the one it builds (Release, in BUILD_DIR, default
# build-bench, as run.sh does). Needs curl, prometheus-node-exporter, and
# perf (linux-perf) or strace; it installs nothing, and names what is
# missing. Servers and ports are stopped and trees removed at the end.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-bench}
scrapes=${SCRAPES:-1000}
counted_scrapes=20
turn=50

need=()
command -v curl >/dev/null || need+=(curl)
command -v prometheus-node-exporter >/dev/null || need+=(prometheus-node-exporter)
counter=
if perf stat -e raw_syscalls:sys_enter -o /dev/null true 2>/dev/null; then
  counter=perf
elif command -v strace >/dev/null; then
  counter=strace
else
  need+=("linux-perf or strace")
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "agent: missing (Debian packages): ${need[*]}" >&2
  exit 1
fi

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHWTEMP_BUILD_TESTS=OFF \
  -DHWTEMP_BUILD_BENCHMARKS=ON >/dev/null
targets=(--target gen_tree)
[ -n "${HWTEMP_EXPORT:-}" ] || targets+=(--target hwtemp-export)
cmake --build "$build" -j 4 "${targets[@]}" >/dev/null
export_cmd=${HWTEMP_EXPORT:-$build/hwtemp-export}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port that nothing answers on now.
free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  echo "agent: no free port" >&2
  exit 1
}

# start NAME LOG ARGS...: starts a server in the background; sets $pid.
start() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
}

# await PID PORT LOG: waits until the server answers /metrics.
await() {
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$2/metrics" && return
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  echo "agent: the server on port $2 did not answer:" >&2
  cat "$3" >&2
  exit 1
}

# scrape PORT N: N scrapes on one kept-alive connection, as Prometheus
# sends them.
scrape() {
  curl -sf -H 'Accept-Encoding: gzip' -H 'X-Prometheus-Scrape-Timeout-Seconds: 10' \
    "http://127.0.0.1:$1/metrics?[1-$2]" >/dev/null
}

# cpu_from PID: starts counting PID's CPU time; cpu_us PID: the
# microseconds since.
declare -A cpu_counting
cpu_from() {
  if [ "$counter" = perf ]; then
    perf stat -x, -e task-clock -p "$1" -o "$work/cpu.$1" &
    cpu_counting[$1]=$!
    sleep 0.5  # attached by then
  else
    cpu_counting[$1]=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  fi
}
cpu_us() {
  if [ "$counter" = perf ]; then
    kill -INT "${cpu_counting[$1]}"
    wait "${cpu_counting[$1]}" || true
    awk -F, '/task-clock/ { printf "%.0f", $1 * 1000 }' "$work/cpu.$1"
  else
    awk -v a="${cpu_counting[$1]}" -v hz="$(getconf CLK_TCK)" \
      '{ printf "%.0f", ($14 + $15 - a) * 1e6 / hz }' "/proc/$1/stat"
  fi
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# syscalls PID PORT: the system calls of all of PID's threads over
# $counted_scrapes scrapes.
syscalls() {
  local out=$work/count counting
  if [ "$counter" = perf ]; then
    perf stat -x, -e raw_syscalls:sys_enter -p "$1" -o "$out" &
    counting=$!
    sleep 0.5  # attached by then
  else
    strace -c -f -q -p "$1" -o "$out" &
    counting=$!
    until [ "$(awk '/^TracerPid:/ { print $2 }' "/proc/$1/status")" != 0 ]; do sleep 0.05; done
  fi
  scrape "$2" "$counted_scrapes"
  kill -INT "$counting"
  wait "$counting" || true
  if [ "$counter" = perf ]; then
    awk -F, '/raw_syscalls:sys_enter/ { print $1 }' "$out"
  else
    awk '/ total$/ { print $4 }' "$out"
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

gen=$build/bench/gen_tree
"$gen" "$work/64x32" 64 32 --device-links
"$gen" "$work/64x32-every" 64 32 --device-links --every-class
echo "hwtemp-export: $export_cmd; $scrapes scrapes each; CPU and system calls by $counter," \
  "the calls over $counted_scrapes scrapes"
echo
printf '| tree | re-read files | temperature series (hwtemp-export / node_exporter) |'
printf ' CPU us per scrape (hwtemp-export / node_exporter / ratio) |'
printf ' system calls per scrape per re-read file (hwtemp-export / node_exporter / ratio) |'
printf ' VmRSS KiB after the scrapes (hwtemp-export / node_exporter / ratio) |\n'
printf '|---|---|---|---|---|---|\n'
for tree in "$src/testdata/node-exporter/sys" "$work/64x32" "$work/64x32-every"; do
  case $tree in */64x32*) name=${tree##*/} ;; *) name=testdata/node-exporter ;; esac
  files=$(find -L "$tree/class/hwmon" -mindepth 2 -maxdepth 3 -type f \( -name '*_input' -o \
    -name '*_alarm' -o -name '*_fault' -o -name '*_average' -o -regex '.*/pwm[0-9]+' \) | wc -l)
  hp=$(free_port)
  start "$work/hwtemp-export.log" "$export_cmd" --root "$tree" --listen "127.0.0.1:$hp"
  hpid=$pid
  np=$(free_port)
  start "$work/node_exporter.log" prometheus-node-exporter --collector.disable-defaults \
    --collector.hwmon --path.sysfs="$tree" --web.listen-address="127.0.0.1:$np"
  npid=$pid
  await "$hpid" "$hp" "$work/hwtemp-export.log"
  await "$npid" "$np" "$work/node_exporter.log"
  hs=$(curl -sf "http://127.0.0.1:$hp/metrics" | grep -c '^hwtemp_temp_celsius{' || true)
  ns=$(curl -sf "http://127.0.0.1:$np/metrics" | grep -c '^node_hwmon_temp_celsius{' || true)
  scrape "$hp" 5
  scrape "$np" 5  # warm: plans made, caches filled
  cpu_from "$hpid"
  cpu_from "$npid"
  for ((done = 0; done < scrapes; done += turn)); do
    n=$((scrapes - done < turn ? scrapes - done : turn))
    scrape "$hp" "$n"
    scrape "$np" "$n"
  done
  hus=$(cpu_us "$hpid") nus=$(cpu_us "$npid")
  hrss=$(rss_kb "$hpid") nrss=$(rss_kb "$npid")
  per_scrape() { awk -v t="$1" -v n="$scrapes" 'BEGIN { printf "%.0f", t / n }'; }
  hus=$(per_scrape "$hus") nus=$(per_scrape "$nus")
  hcalls=$(syscalls "$hpid" "$hp") ncalls=$(syscalls "$npid" "$np")
  per_file() { awk -v c="$1" -v n="$counted_scrapes" -v f="$files" 'BEGIN { printf "%.2f", c / n / f }'; }
  hpf=$(per_file "$hcalls") npf=$(per_file "$ncalls")
  printf '| %s | %s | %s / %s | %s / %s / %s | %s / %s / %s | %s / %s / %s |\n' "$name" "$files" \
    "$hs" "$ns" "$hus" "$nus" "$(ratio "$hus" "$nus")" "$hpf" "$npf" "$(ratio "$hpf" "$npf")" \
    "$hrss" "$nrss" "$(ratio "$hrss" "$nrss")"
  kill "$hpid" "$npid"
  wait "$hpid" "$npid" 2>/dev/null || true
  pids=()
done
echo
echo "targets: CPU per scrape <= 0.3x node_exporter's; <= 1.2 system calls per re-read file at 64x32" \
  "and 64x32-every; VmRSS <= 8 MiB (8192 KiB) at 64x32"

#!/usr/bin/env bash
# hwtemp-export's warm endpoint (--listen) beside node_exporter's hwmon
# collector alone, side by side in one run, on the bundled desktop tree
# (examples/desktop-sys), the real machine's tree (testdata/node-exporter),
# a 64x32 gen_tree tree with device links (without them node_exporter
# names chips by their `name` and merges them) and one of every class
# (gen_tree --every-class), both read whole, then hwtemp-export alone on
# 512x32 and 4096x8, with its hard limit of descriptors raised where this
# shell may. Each server is scraped as Prometheus scrapes, on kept-alive
# loopback connections with gzip accepted and a scrape timeout sent, and
# measured:
#   - CPU per scrape: the CPU time of all its threads over SCRAPES scrapes
#     (default 1000), taken in turns of 50 with the other server's (its
#     time while idle in the other's turns included), each turn on one
#     kept-alive connection, by `perf stat`'s task-clock, or where perf
#     cannot be had, from the user and system clock ticks of /proc/PID/stat,
#     whose 10 ms steps make it coarse;
#   - threads created over those scrapes: its clone and clone3 calls (perf);
#   - system calls per scrape, and per re-read file (each file of state:
#     every `_input`, alarm and fault file, the bare `pwm<i>` and the
#     `_average` files), over 20 scrapes right after the warm-up, so that
#     no threshold is due to be read again in them (hwtemp-export reads
#     them once a minute, which a count that takes in that minute's end
#     adds to the scrapes counted): all of the process's
#     threads, counted by `perf stat` (the raw_syscalls:sys_enter event), or
#     by `strace -c -f` where perf cannot be had; strace slows the traced
#     threads, which makes a Go program spin and call more;
#   - the answer's bytes, gzip as Prometheus takes it;
#   - resident memory (VmRSS) after the SCRAPES scrapes.
# Then the ratios of hwtemp-export's figures to node_exporter's, and
# hwtemp-export's CPU per scrape and system calls per re-read file on
# 64x32 with 8 thermal zones against 64x32 (AGENT_PART=zones: that alone).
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
targets=(--target gen_tree --target gzip_levels)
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

# turns PORT PORT: $scrapes scrapes of each server, in turns of $turn.
turns() {
  local done n
  for ((done = 0; done < scrapes; done += turn)); do
    n=$((scrapes - done < turn ? scrapes - done : turn))
    scrape "$1" "$n"
    scrape "$2" "$n"
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# threads_from PID: starts counting PID's thread creations; threads_made
# PID: how many since (none where perf cannot count them: "-").
declare -A thread_counting
threads_from() {
  if [ "$counter" = perf ]; then
    perf stat -x, -e syscalls:sys_enter_clone,syscalls:sys_enter_clone3 -p "$1" \
      -o "$work/threads.$1" &
    thread_counting[$1]=$!
  fi
}
threads_made() {
  if [ "$counter" = perf ]; then
    kill -INT "${thread_counting[$1]}"
    wait "${thread_counting[$1]}" || true
    awk -F, '/sys_enter_clone/ { n += $1 } END { print n + 0 }' "$work/threads.$1"
  else
    echo -
  fi
}

# gzip_bytes PORT: the bytes of one answer, gzip as Prometheus takes it.
gzip_bytes() {
  curl -sf -H 'Accept-Encoding: gzip' -H 'X-Prometheus-Scrape-Timeout-Seconds: 10' \
    "http://127.0.0.1:$1/metrics" | wc -c
}

# re_read TREE: the files read again at each scrape, those of state.
re_read() {
  find -L "$1/class/hwmon" -mindepth 2 -maxdepth 3 -type f \( -name '*_input' -o \
    -name '*_alarm' -o -name '*_fault' -o -name '*_average' -o -regex '.*/pwm[0-9]+' \) \
    2>/dev/null | wc -l
}

per_file() { awk -v c="$1" -v n="$counted_scrapes" -v f="$2" 'BEGIN { printf "%.3f", c / n / f }'; }
per_scrape() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.0f", t / n }'; }

gen=$build/bench/gen_tree

# re_read_zones TREE: the files of class/thermal read again at each scrape:
# each zone's temp and each cooling device's cur_state (trip points and
# max_state are limits, read once a minute).
re_read_zones() {
  find -L "$1/class/thermal" -mindepth 2 -maxdepth 2 -type f \( -name temp -o -name cur_state \) \
    2>/dev/null | wc -l
}

# The thermal zones' cost: hwtemp-export on 64x32 and on the same tree with
# 8 zones and a cooling device (gen_tree --zones 8), both reading them by
# default, side by side in one run, in turns as above.
zones_figure() {
  "$gen" "$work/z-64x32" 64 32 --device-links
  "$gen" "$work/z-64x32-zones" 64 32 --device-links --zones 8
  local a=$work/z-64x32 b=$work/z-64x32-zones
  local fa fb ap bp apid bpid acalls bcalls aus bus
  fa=$(re_read "$a")
  fb=$(($(re_read "$b") + $(re_read_zones "$b")))
  ap=$(free_port)
  start "$work/za.log" "$export_cmd" --root "$a" --listen "127.0.0.1:$ap"
  apid=$pid
  bp=$(free_port)
  start "$work/zb.log" "$export_cmd" --root "$b" --listen "127.0.0.1:$bp"
  bpid=$pid
  await "$apid" "$ap" "$work/za.log"
  await "$bpid" "$bp" "$work/zb.log"
  scrape "$ap" 5
  scrape "$bp" 5
  acalls=$(syscalls "$apid" "$ap") bcalls=$(syscalls "$bpid" "$bp")
  cpu_from "$apid"
  cpu_from "$bpid"
  turns "$ap" "$bp"
  aus=$(cpu_us "$apid") bus=$(cpu_us "$bpid")
  aus=$(per_scrape "$aus" "$scrapes") bus=$(per_scrape "$bus" "$scrapes")
  local apf bpf
  apf=$(per_file "$acalls" "$fa") bpf=$(per_file "$bcalls" "$fb")
  echo
  printf '| tree | re-read files | CPU us per scrape | system calls per scrape | per re-read file |\n'
  printf '|---|---|---|---|---|\n'
  printf '| 64x32 | %s | %s | %s | %s |\n' "$fa" "$aus" "$(per_scrape "$acalls" "$counted_scrapes")" "$apf"
  printf '| 64x32 + 8 zones | %s | %s | %s | %s |\n' "$fb" "$bus" \
    "$(per_scrape "$bcalls" "$counted_scrapes")" "$bpf"
  printf '| ratio | | %s | | %s |\n' "$(ratio "$bus" "$aus")" "$(ratio "$bpf" "$apf")"
  echo
  echo "target: both ratios <= 1.1"
  kill "$apid" "$bpid"
  wait "$apid" "$bpid" 2>/dev/null || true
  pids=()
}

# AGENT_PART=zones: the zones' figure alone.
if [ "${AGENT_PART:-}" = zones ]; then
  echo "hwtemp-export: $export_cmd; $scrapes scrapes each; CPU and system calls by $counter," \
    "the calls over $counted_scrapes scrapes"
  zones_figure
  exit 0
fi

"$gen" "$work/64x32" 64 32 --device-links
"$gen" "$work/64x32-every" 64 32 --device-links --every-class
echo "hwtemp-export: $export_cmd; $scrapes scrapes each; CPU, threads and system calls by $counter," \
  "the calls over $counted_scrapes scrapes"
echo
printf '| tree | re-read files | temperature series (hwtemp-export / node_exporter) |'
printf ' CPU us per scrape (hwtemp-export / node_exporter / ratio) |'
printf ' threads made over the scrapes (hwtemp-export / node_exporter) |'
printf ' system calls per scrape (hwtemp-export / node_exporter; hwtemp-export less re-read files) |'
printf ' per re-read file (hwtemp-export / node_exporter / ratio) |'
printf ' gzip answer bytes (hwtemp-export / node_exporter / ratio) |'
printf ' VmRSS KiB after the scrapes (hwtemp-export / node_exporter / ratio) |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for tree in "$src/examples/desktop-sys" "$src/testdata/node-exporter/sys" "$work/64x32" \
  "$work/64x32-every"; do
  case $tree in
    */64x32*) name=${tree##*/} ;;
    */desktop-sys) name=examples/desktop-sys ;;
    *) name=testdata/node-exporter ;;
  esac
  files=$(re_read "$tree")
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
  # Within the minute after the plan, before its thresholds are read again.
  hcalls=$(syscalls "$hpid" "$hp") ncalls=$(syscalls "$npid" "$np")
  cpu_from "$hpid"
  cpu_from "$npid"
  threads_from "$hpid"
  threads_from "$npid"
  sleep 0.5  # attached by then
  turns "$hp" "$np"
  hus=$(cpu_us "$hpid") nus=$(cpu_us "$npid")
  ht=$(threads_made "$hpid") nt=$(threads_made "$npid")
  hrss=$(rss_kb "$hpid") nrss=$(rss_kb "$npid")
  hus=$(per_scrape "$hus" "$scrapes") nus=$(per_scrape "$nus" "$scrapes")
  hps=$(per_scrape "$hcalls" "$counted_scrapes") nps=$(per_scrape "$ncalls" "$counted_scrapes")
  hpf=$(per_file "$hcalls" "$files") npf=$(per_file "$ncalls" "$files")
  hgz=$(gzip_bytes "$hp") ngz=$(gzip_bytes "$np")
  printf '| %s | %s | %s / %s | %s / %s / %s | %s / %s | %s / %s; %s | %s / %s / %s | %s / %s / %s | %s / %s / %s |\n' \
    "$name" "$files" "$hs" "$ns" "$hus" "$nus" "$(ratio "$hus" "$nus")" "$ht" "$nt" \
    "$hps" "$nps" "$((hps - files))" "$hpf" "$npf" "$(ratio "$hpf" "$npf")" \
    "$hgz" "$ngz" "$(ratio "$hgz" "$ngz")" "$hrss" "$nrss" "$(ratio "$hrss" "$nrss")"
  [ "$name" = 64x32 ] && curl -sf "http://127.0.0.1:$hp/metrics" >"$work/64x32.prom"
  kill "$hpid" "$npid"
  wait "$hpid" "$npid" 2>/dev/null || true
  pids=()
done
echo
echo "targets: CPU per scrape <= 0.3x node_exporter's on the desktop tree, 0.15x on" \
  "testdata/node-exporter, 0.06x at 64x32, 0.3x at 64x32-every; no thread made; system calls" \
  "per scrape <= the re-read files + 20 (at 64x32-every, <= 1.2 per re-read file)"

# The large trees, hwtemp-export alone: system calls per re-read file with
# as many descriptors as the hard limit gives (raised first where it may be).
echo
printf '| tree | re-read files | hard limit of descriptors | system calls per scrape (less re-read files) | per re-read file |\n'
printf '|---|---|---|---|---|\n'
for shape in "512 32" "4096 8"; do
  set -- $shape
  tree=$work/$1x$2
  "$gen" "$tree" "$1" "$2" --device-links
  files=$(re_read "$tree")
  hp=$(free_port)
  # A shell of its own, whose hard limit may be raised (as root).
  (ulimit -Hn 1048576 2>/dev/null || true; ulimit -Sn "$(ulimit -Hn)";
    exec "$export_cmd" --root "$tree" --listen "127.0.0.1:$hp") >"$work/large.log" 2>&1 &
  hpid=$!
  pids+=("$hpid")
  await "$hpid" "$hp" "$work/large.log"
  hard=$(awk '/^Max open files/ { print $5 }' "/proc/$hpid/limits")
  scrape "$hp" 3  # the plan made, the descriptors kept
  hcalls=$(syscalls "$hpid" "$hp")
  hps=$(per_scrape "$hcalls" "$counted_scrapes")
  printf '| %sx%s | %s | %s | %s (%s) | %s |\n' "$1" "$2" "$files" "$hard" "$hps" "$((hps - files))" \
    "$(per_file "$hcalls" "$files")"
  kill "$hpid"
  wait "$hpid" 2>/dev/null || true
  pids=()
  rm -rf "$tree"
done
echo
echo "target: <= 1.05 system calls per re-read file where the hard limit allows"

zones_figure

# The gzip choices for the 64x32 answer (its plain text), CPU on one thread.
echo
"$build/bench/gzip_levels" "$work/64x32.prom" 30

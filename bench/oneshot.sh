#!/usr/bin/env bash
# hwtemp-export's one-shot runs beside the floor and hwtemp, side by side in
# one run; bench/run.sh calls it after its own tables.
#
# Usage: bench/oneshot.sh BUILD_DIR [TREES_DIR]
# BUILD_DIR holds a Release build with the benchmarks (hwtemp, hwtemp-export,
# bench/hwtemp_floor, bench/gen_tree). Trees NxM already in TREES_DIR (as
# run.sh leaves them) are used as they are; the others are made there, and
# a TREES_DIR made here is removed at the end. Needs valgrind and GNU time.
#
# Prints three tables:
# - user instructions (callgrind; the fewest of three runs, as for hwtemp in
#   run.sh) of the floor and of hwtemp-export in the Prometheus text and
#   JSON formats on 8x8, 64x32 and 512x32, and their ratios to the floor;
# - peak resident size at 4096x8 and at 100000x1 (100,000 chips of one
#   sensor) of hwtemp and of hwtemp-export in both formats, and their ratios
#   to hwtemp's;
# - hwtemp-export's Prometheus text and JSON with every class on the trees of
#   every class (gen_tree --every-class, NxM-every) beside temperatures
#   alone on the trees NxM: user instructions at 64x32 and 512x32 and peak
#   resident size at 4096x8, each per attribute file read, and their ratios.
#   Temperatures alone are read by BASELINE_EXPORT when set (another build
#   of hwtemp-export, such as one from before every class was read, which
#   reads temperatures alone), else by this one with --classes temp.
# The floor and hwtemp read temperatures only: so does the export where it
# has --classes (its default, every class, is measured beside, for
# information).
set -euo pipefail
build=$1
trees=${2:-}
own_trees=
if [ -z "$trees" ]; then
  trees=$(mktemp -d)
  own_trees=$trees
fi
cleanup() { if [ -n "$own_trees" ]; then rm -rf "$own_trees"; fi; }
trap cleanup EXIT
hw=$build/hwtemp floor=$build/bench/hwtemp_floor export_cmd=$build/hwtemp-export
like=()
"$export_cmd" --help | grep -q -- '--classes' && like=(--classes temp)
[ -x "$floor" ] || { echo "bench: no floor: it is built from ../shared/bench/floor.c beside the project (or -DHWTEMP_FLOOR_SOURCE=FILE)" >&2; exit 1; }

tree() {  # the tree NxM (or NxM-every, of every class), made when it is not there yet
  local t=$trees/$1 size=${1%-every}
  if [ ! -d "$t" ]; then
    if [ "$size" = "$1" ]; then
      "$build/bench/gen_tree" "$t" "${size%x*}" "${size#*x}"
    else
      "$build/bench/gen_tree" "$t" "${size%x*}" "${size#*x}" --every-class
    fi
  fi
  echo "$t"
}
# The attribute files of TREE of the classes CLASSES (a regex), labels not.
attribute_files() {
  find "$1/devices" -type f | grep -E "/($2)[0-9]+(_[a-z0-9_]+)?\$" | grep -vc '_label$'
}
every_class='temp|fan|pwm|in|curr|power|energy|humidity|intrusion'
per_file() { awk -v a="$1" -v n="$2" -v k="${3:-1}" 'BEGIN { printf "%.1f", a * k / n }'; }
# The fewest user instructions of three runs of COMMAND... on TREE. The
# export's timeout is far past valgrind's slowness, so that no chip times out.
instructions() {
  local t=$1 best=
  shift
  for _ in 1 2 3; do
    local n
    n=$(HOST_SYS=$t valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    if [ -z "$best" ] || [ "$n" -lt "$best" ]; then best=$n; fi
  done
  echo "$best"
}
peak_kb() { local t=$1; shift; HOST_SYS=$t /usr/bin/time -f %M "$@" 2>&1 >/dev/null; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# A run whose chips did not all read whole would measure less than the work.
whole() {
  local t=$1 errors
  errors=$(HOST_SYS=$t "$export_cmd" --timeout 600 | sed -n 's/^hwtemp_scan_errors //p')
  [ "$errors" = 0 ] || { echo "bench: hwtemp-export has $errors errors on $t" >&2; exit 1; }
}

echo
echo "hwtemp-export ${like[*]}, one-shot: user instructions beside the floor (targets at 64x32: Prometheus text at most 1.3x, JSON at most 1.5x)"
echo
printf '| tree | floor | Prometheus text / ratio | JSON / ratio |\n'
printf '|---|---|---|---|\n'
for size in 8x8 64x32 512x32; do
  t=$(tree "$size")
  whole "$t"
  f=$(instructions "$t" "$floor")
  p=$(instructions "$t" "$export_cmd" --timeout 600 "${like[@]}")
  j=$(instructions "$t" "$export_cmd" --timeout 600 --format json "${like[@]}")
  printf '| %s | %s | %s / %s | %s / %s |\n' "$size" "$f" "$p" "$(ratio "$p" "$f")" "$j" \
    "$(ratio "$j" "$f")"
done

echo
echo "hwtemp-export ${like[*]}, one-shot: peak resident size beside hwtemp's (target: at most 1.5x)"
echo
printf '| tree | hwtemp KiB | Prometheus text KiB / ratio | JSON KiB / ratio |'
[ ${#like[@]} -gt 0 ] && printf ' every class: Prometheus text KiB / ratio |'
printf '\n|---|---|---|---|'
[ ${#like[@]} -gt 0 ] && printf -- '---|'
echo
for size in 4096x8 100000x1; do
  t=$(tree "$size")
  whole "$t"
  h=$(peak_kb "$t" "$hw")
  p=$(peak_kb "$t" "$export_cmd" --timeout 600 "${like[@]}")
  j=$(peak_kb "$t" "$export_cmd" --timeout 600 --format json "${like[@]}")
  printf '| %s | %s | %s / %s | %s / %s |' "$size" "$h" "$p" "$(ratio "$p" "$h")" "$j" "$(ratio "$j" "$h")"
  if [ ${#like[@]} -gt 0 ]; then
    a=$(peak_kb "$t" "$export_cmd" --timeout 600)
    printf ' %s / %s |' "$a" "$(ratio "$a" "$h")"
  fi
  echo
done

echo
temps_cmd=("$export_cmd" --classes temp)
[ -z "${BASELINE_EXPORT:-}" ] || temps_cmd=("$BASELINE_EXPORT")
echo "hwtemp-export, one-shot, every class beside temperatures alone (${temps_cmd[*]}), per attribute file read (targets: at most 1.0x)"
echo
printf '| trees | attribute files (temperatures / every class) |'
printf ' Prometheus text instructions per file (temperatures / every class / ratio) |'
printf ' JSON instructions per file (temperatures / every class / ratio) |'
printf ' Prometheus text peak KiB (temperatures / every class) |'
printf ' peak bytes per file (temperatures / every class / ratio) |\n'
printf '|---|---|---|---|---|---|\n'
for size in 64x32 512x32 4096x8; do
  t=$(tree "$size")
  e=$(tree "$size-every")
  whole "$t"
  whole "$e"
  ft=$(attribute_files "$t" temp)
  fe=$(attribute_files "$e" "$every_class")
  columns=()
  for format in prometheus json; do
    if [ "$size" = 4096x8 ]; then
      columns+=("- / - / -")
    else
      it=$(per_file "$(instructions "$t" "${temps_cmd[@]}" --timeout 600 --format "$format")" "$ft")
      ie=$(per_file "$(instructions "$e" "$export_cmd" --timeout 600 --format "$format")" "$fe")
      columns+=("$it / $ie / $(ratio "$ie" "$it")")
    fi
  done
  kt=$(peak_kb "$t" "${temps_cmd[@]}" --timeout 600)
  ke=$(peak_kb "$e" "$export_cmd" --timeout 600)
  bt=$(per_file "$kt" "$ft" 1024) be=$(per_file "$ke" "$fe" 1024)
  printf '| %s / %s-every | %s / %s | %s | %s | %s / %s | %s / %s / %s |\n' "$size" "$size" \
    "$ft" "$fe" "${columns[0]}" "${columns[1]}" "$kt" "$ke" "$bt" "$be" "$(ratio "$be" "$bt")"
done

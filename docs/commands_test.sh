#!/usr/bin/env bash
# Runs every command that README.md, docs/*.md and the man pages' EXAMPLES
# show, on the shipped trees, and checks what the docs show of its output.
#
# - Every "```console" block: each "$ COMMAND" line is run from the source
#   directory (with ./build/ standing for the build directory), and its
#   output must be the lines that follow it, byte for byte.
# - Every other command, in a "```sh" block of README.md or an .EX block of
#   a man page's EXAMPLES, must be one of the table below, which says how it
#   is run here: the paths it names that this machine has no reason to hold
#   (/sys, /host/sys, node_exporter's textfile directory) are mapped to
#   shipped trees and temporary files, and /usr/bin to the build. A command
#   the table does not know fails the test, so that a new one is given its
#   check.
# Usage: docs/commands_test.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

tree=$src/testdata/node-exporter/sys
export_cmd=$build/hwtemp-export

# --- The console blocks: command and output as shown. ---
console_blocks() {  # FILE: the console blocks' lines, each block ended by a line of \x1e
  awk -v f="$1" '/^```console$/ { inside = 1; next }
    inside && /^```$/ { inside = 0; print "\x1e"; next }
    inside { print }' "$1"
}
run_console() {  # FILE
  local file=$1 cmd="" expected="" line
  while IFS= read -r line; do
    if [[ $line == $'\x1e' || $line == '$ '* ]]; then
      if [ -n "$cmd" ]; then
        local got
        got=$(cd "$src" && eval "${cmd//.\/build\//$build/}" 2>/dev/null)
        if [ "$got" = "$expected" ]; then
          ok "${file#"$src"/}: $cmd"
        else
          fail "${file#"$src"/}: '$cmd' gives"$'\n'"$got"$'\n'"where the doc shows"$'\n'"$expected"
        fi
      fi
      cmd="" expected=""
      [[ $line == '$ '* ]] && cmd=${line#'$ '}
      # "# or: ..." comments are the doc's, not the command's.
      cmd=${cmd%%   # *}
    elif [ -n "$cmd" ]; then
      expected+=${expected:+$'\n'}$line
    fi
  done < <(console_blocks "$file")
}
for f in "$src"/README.md "$src"/docs/*.md "$src"/bench/README.md; do run_console "$f"; done

# --- The other commands, each with its check. ---
scrape() {  # PORT: GET /metrics on loopback, plain text, the body alone
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
wait_for() {  # FILE TEXT: waits up to 10 s for TEXT in FILE
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
stop() {  # PID: SIGTERM, and its exit status
  kill -TERM "$1"
  wait "$1"
}

check() {  # the shown command, exactly; how it is run here
  local shown=$1
  case $shown in
    'cmake -S . -B build && cmake --build build -j 4 && ./build/hwtemp')
      # The build is this test's own; .ci/run runs the line itself.
      local out
      out=$("$build/hwtemp" 2>/dev/null)
      [ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] && [[ $(head -1 <<<"$out") == \[*\] ]] ||
        return 1
      ;;
    'cmake -S . -B build && cmake --build build -j 4 && ctest --test-dir build'*)
      # This very suite: .ci/run runs the line as it stands.
      grep -q "grep -m1 -E '^cmake .\*ctest' README.md" "$src/.ci/run" || return 1
      ;;
    'cmake -S . -B build-release '* | 'cmake --build build-release -j 4' | 'cmake --install build-release'* | \
      'cmake -S . -B build-deb '* | 'cmake --build build-deb -j 4 && (cd build-deb && cpack -G DEB)' | \
      'apt install ./build-deb/'* | 'c++ -std=c++20 -o app app.cpp '*)
      # Installs and packages: packaging/integration_test.sh runs these.
      grep -q 'cpack -G DEB\|cmake --install' "$src/packaging/integration_test.sh" || return 1
      ;;
    './build/hwtemp-export --listen :9087 --timeout 5'*)
      # On loopback and another port than 9087, which a service may hold:
      # one tried after another until one is free.
      local port pid
      for _ in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 40000))
        rm -f "$work/listen.err"
        "$export_cmd" --root "$tree" --listen "127.0.0.1:$port" --timeout 5 2>"$work/listen.err" &
        pid=$!
        pids+=("$pid")
        wait_for "$work/listen.err" "listening on 127.0.0.1:$port\|listen 127.0.0.1:$port:" || return 1
        grep -q "listening on" "$work/listen.err" && break
        wait "$pid"
      done
      scrape "$port" >"$work/scrape" || return 1
      grep -q '^hwtemp_temp_celsius{chip="platform_coretemp_0"' "$work/scrape" || return 1
      stop "$pid" || return 1
      ;;
    'hwtemp-export --interval 15 --timeout 10 --output /var/lib/prometheus/node-exporter/hwtemp.prom')
      # HOST_SYS for /sys, a temporary file for the textfile: the first pass.
      rm -f "$work/hwtemp.prom" "$work/interval.err"
      HOST_SYS=$tree "$export_cmd" --interval 15 --timeout 10 --output "$work/hwtemp.prom" \
        2>"$work/interval.err" &
      local pid=$!
      pids+=("$pid")
      wait_for "$work/hwtemp.prom" '^hwtemp_scan_errors' || return 1
      wait_for "$work/interval.err" "writing $work/hwtemp.prom every 15 s" || return 1
      stop "$pid" || return 1
      ;;
    'hwtemp-export --output /var/lib/prometheus/node-exporter/hwtemp.prom')
      rm -f "$work/once.prom"
      HOST_SYS=$tree "$export_cmd" --output "$work/once.prom" 2>/dev/null || return 1
      grep -q '^hwtemp_temp_celsius{' "$work/once.prom" || return 1
      ;;
    'hwtemp-export --root /host/sys --classes temp --attributes input --timeout 2 --format json')
      "$export_cmd" --root "$tree" --classes temp --attributes input --timeout 2 --format json \
        2>/dev/null >"$work/out.json" || return 1
      jq -e '[.readings[].attribute] | unique == ["input"]' "$work/out.json" >/dev/null || return 1
      ;;
    'hwtemp-export --classes fan,pwm')
      # The tree of every class, which has a pwm<i> file.
      HOST_SYS=$src/testdata/every-class/sys "$export_cmd" --classes fan,pwm 2>/dev/null >"$work/fans" ||
        return 1
      grep -q '^hwtemp_fan_rpm{' "$work/fans" && grep -q '^hwtemp_pwm_ratio{' "$work/fans" &&
        ! grep -q '^hwtemp_temp' "$work/fans" || return 1
      ;;
    'hwtemp-export --listen=')
      # Every address and the default port, in a network namespace of its
      # own so that no other service holds that port.
      unshare -rn true 2>/dev/null || {
        echo "skipped: '$shown' needs a network namespace (unshare -rn)"
        return 0
      }
      rm -f "$work/every.err"
      HOST_SYS=$tree unshare -rn "$export_cmd" --listen= 2>"$work/every.err" &
      local pid=$!
      pids+=("$pid")
      wait_for "$work/every.err" 'listening on \[::\]:9087' || return 1
      kill -TERM "$pid"
      wait "$pid" || return 1
      ;;
    'hwtemp')
      # hwtemp(1)'s machine with one ACPI thermal zone: that chip of the
      # desktop tree alone.
      local one=$work/one-zone dev=devices/LNXSYSTM:00/LNXSYBUS:01/LNXTHERM:00
      mkdir -p "$one/class/hwmon" "$one/$dev"
      cp -r "$src/examples/desktop-sys/$dev/hwmon" "$one/$dev/"
      ln -s "../../$dev/hwmon/hwmon0" "$one/class/hwmon/hwmon0"
      HOST_SYS=$one "$build/hwtemp" >"$work/one-zone.out" || return 1
      # The page's lines, de-roffed.
      sed -n '/^\.SH EXAMPLE$/,/^\.SH/p' "$src/hwtemp.1.in" | sed -n '/^\.EX/,/^\.EE/p' |
        sed -e '/^\.E[XE]/d' -e '/^\$ hwtemp$/d' -e 's/\\-/-/g' >"$work/one-zone.want"
      cmp -s "$work/one-zone.out" "$work/one-zone.want" || return 1
      ;;
    *) return 2 ;;
  esac
}

shown_commands() {
  # README.md's sh blocks (comments after the command dropped, lines that
  # are comments or systemctl calls for the service manager left out:
  # packaging/lifecycle_test.sh runs those), then each page's EXAMPLES.
  awk '/^```sh$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$src/README.md" |
    sed -e 's/ *# .*$//' -e '/^#/d' -e '/^$/d' -e '/^sudo systemctl /d' -e '/^make -s -C examples /d'
  for page in hwtemp.1.in hwtemp-export.1.in; do
    sed -n '/^\.SH EXAMPLES\{0,1\}$/,/^\.SH "SEE/p' "$src/$page" | sed -n '/^\.EX/,/^\.EE/p' |
      sed -e '/^\.E[XE]/d' -e 's/\\-/-/g' | sed -n 's/^\$ //p; /^hwtemp/p' | sort -u
  done
}
while IFS= read -r shown; do
  check "$shown"
  case $? in
    0) ok "$shown" ;;
    2) fail "no check for the shown command '$shown': add one to docs/commands_test.sh" ;;
    *) fail "'$shown' does not do what the docs say" ;;
  esac
done < <(shown_commands)

[ "$failures" -eq 0 ] || {
  echo "$failures failed"
  exit 1
}

#!/usr/bin/env bash
# The .debs' life on this machine, as root: install, enable, upgrade to a
# rebuilt version, remove and purge, comparing the file system before the
# install and after the purge. Run by integration_test.sh with the build it
# made the .debs in (configured for /usr), which it configures again with a
# bumped version for the upgrade. It installs into the real root, so it
# refuses to run where one of the packages is known to dpkg already, and
# purges them whatever happens.
#
# With no running systemd (a container, CI), the units cannot be started,
# restarted or stopped: systemctl and deb-systemd-helper work offline for
# enabling, disabling and masking, and the maintainer scripts' calls of
# deb-systemd-invoke are checked by running the scripts themselves against
# stand-ins of the tools that record what they are asked.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
fail() { echo "lifecycle: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root: it installs the .debs into this machine's root"
packages=(hwtemp libhostinfo-dev libhostinfo0)
for p in "${packages[@]}"; do
  if dpkg-query -W "$p" >/dev/null 2>&1; then
    fail "$p is known to dpkg here already: the test would replace it"
  fi
done
work=$(mktemp -d)
textdir=/var/lib/prometheus/node-exporter
made_textdir=
units=(hwtemp-export.service hwtemp-export-textfile.service)
endpoint=${units[0]}
textfile=${units[1]}
# The machine as it was, whatever happened: the packages purged, and what a
# purge that failed its part would leave of the units (none of which was
# there, with none of the packages known to dpkg) removed too.
cleanup() {
  dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  local state=/var/lib/systemd/deb-systemd-helper-enabled
  for unit in "${units[@]}"; do
    rm -f /etc/systemd/system/*.wants/"$unit" "$state/$unit.dsh-also" "$state"/*.wants/"$unit" \
      /var/lib/systemd/deb-systemd-helper-masked/"$unit"
    if [ "$(readlink "/etc/systemd/system/$unit" 2>/dev/null)" = /dev/null ]; then
      rm -f "/etc/systemd/system/$unit"
    fi
  done
  rmdir /var/lib/systemd/deb-systemd-helper-masked 2>/dev/null || true
  rm -f /etc/default/hwtemp-export "$textdir/hwtemp.prom" "$textdir"/.hwtemp.prom.??????
  if [ -n "$made_textdir" ]; then rmdir "$textdir" /var/lib/prometheus 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

# What a package could leave: every path with its type, mode, owner and
# link target, not its contents (the ldconfig cache is rewritten, the same).
snapshot() {
  find /etc /usr /var /opt /srv -xdev \( -path /var/log -o -path /var/cache -o -path /var/tmp \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path "$work" \) -prune -o \
    -printf '%p %y %m %u %g %l\n' 2>/dev/null | sort
}
enabled() { systemctl --root=/ is-enabled "$1" 2>/dev/null || true; }

# The maintainer scripts' calls of deb-systemd-invoke and systemctl, as if
# systemd ran: the scripts, with the directory that tells a running systemd
# moved into $work, against stand-ins that record their arguments.
mkdir -p "$work/stubs" "$work/run-systemd" "$work/scripts"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
for script in postinst prerm postrm; do
  sed -e "s|/run/systemd/system|$work/run-systemd|" -e "s|/var/lib/prometheus|$work/prometheus|g" \
    "$src/packaging/maintainer/hwtemp/$script" >"$work/scripts/$script"
done
invoked() {  # invoked SCRIPT ARGS...: the deb-systemd-invoke and systemctl calls it makes
  rm -f "$work/calls"
  PATH="$work/stubs:$PATH" sh "$work/scripts/$1" "${@:2}" || fail "$1 $* fails"
  grep -v '^deb-systemd-helper ' "$work/calls" 2>/dev/null || true
}
[ "$(invoked postinst configure '')" = "systemctl --system daemon-reload
deb-systemd-invoke start $endpoint" ] || fail "a first install does not start the endpoint alone"
[ "$(invoked postinst configure 0.0.9)" = "systemctl --system daemon-reload
deb-systemd-invoke restart $endpoint $textfile" ] || fail "an upgrade does not restart both units"
[ "$(invoked prerm upgrade 0.1.1)" = "" ] || fail "an upgrade stops a unit"
[ "$(invoked prerm remove)" = "deb-systemd-invoke stop $endpoint $textfile" ] ||
  fail "a remove does not stop both units"
[ "$(invoked postrm remove)" = "systemctl --system daemon-reload" ] ||
  fail "a remove does not reload systemd"
rm -rf "$work/run-systemd"
[ "$(invoked postinst configure '')" = "" ] || fail "postinst calls systemd where none runs"

debs() { ls "$build"/libhostinfo0_*.deb "$build"/libhostinfo-dev_*.deb "$build"/hwtemp_*.deb; }
version=$(dpkg-deb -f "$(ls "$build"/hwtemp_*.deb)" Version)
before=$(snapshot)
if [ ! -d "$textdir" ]; then made_textdir=1; fi

# Install: the endpoint enabled, the textfile unit not, the library known to
# the loader and to dpkg-shlibdeps.
# shellcheck disable=SC2046
dpkg -i $(debs) >/dev/null || fail "dpkg -i fails"
[ "$(enabled "$endpoint")" = enabled ] || fail "$endpoint is $(enabled "$endpoint") after the install"
[ -L "/etc/systemd/system/multi-user.target.wants/$endpoint" ] || fail "no wants link for $endpoint"
[ "$(enabled "$textfile")" = disabled ] || fail "$textfile is $(enabled "$textfile") after the install"
dpkg-query -W -f='${Conffiles}\n' hwtemp | grep -q '^ /etc/default/hwtemp-export ' ||
  fail "/etc/default/hwtemp-export is no conffile"
for unit in "${units[@]}"; do
  grep -q '^EnvironmentFile=-/etc/default/hwtemp-export$' "/usr/lib/systemd/system/$unit" ||
    fail "$unit does not read /etc/default/hwtemp-export"
  if command -v systemd-analyze >/dev/null; then
    verify=$(systemd-analyze verify "/usr/lib/systemd/system/$unit" 2>&1) && [ -z "$verify" ] ||
      fail "systemd-analyze verify finds fault with the installed $unit: $verify"
  fi
done
[ -e /usr/share/hwtemp/prometheus/hwtemp.rules.yml ] || fail "the alert rules are not installed"
ldconfig -p | grep -q 'libhostinfo\.so\.0 ' || fail "the loader does not know libhostinfo.so.0"
c++ -std=c++20 -o "$work/app" "$src/packaging/consumer/main.cpp" $(pkg-config --cflags --libs hostinfo) ||
  fail "a program does not build with pkg-config hostinfo"
readelf -d "$work/app" | grep -q 'NEEDED.*libhostinfo\.so\.0' || fail "pkg-config does not link the shared library"
[ "$(HOST_SYS="$src/testdata/node-exporter/sys" "$work/app" | wc -l)" -gt 10 ] ||
  fail "the program linked with libhostinfo0 does not run"
mkdir -p "$work/shlibs/debian"
printf 'Source: app\n\nPackage: app\nArchitecture: any\n' >"$work/shlibs/debian/control"
(cd "$work/shlibs" && dpkg-shlibdeps -O "-e$work/app" 2>/dev/null) | grep -q "libhostinfo0 (>= $version)" ||
  fail "dpkg-shlibdeps does not find libhostinfo0 (>= $version) from its shlibs file"

# The operator enables the textfile unit, edits the options, and the unit
# writes (once here, as its command would, into the directory that its
# StateDirectory= makes); a run killed mid-write left its temporary file.
systemctl --root=/ enable "$textfile" >/dev/null 2>&1 || fail "systemctl enable $textfile fails"
[ "$(enabled "$textfile")" = enabled ] || fail "$textfile is not enabled by systemctl enable"
sed -i 's/^HWTEMP_EXPORT_ARGS=""$/HWTEMP_EXPORT_ARGS="--timeout 3"/' /etc/default/hwtemp-export
mkdir -p "$textdir"
/usr/bin/hwtemp-export --root "$src/testdata/node-exporter/sys" --output "$textdir/hwtemp.prom" 2>/dev/null ||
  fail "the installed hwtemp-export does not write the textfile"
: >"$textdir/.hwtemp.prom.Zq3xYw"

# Upgrade to the same source rebuilt with a bumped version: each unit as
# the operator left it, the edited conffile kept.
cmake -S "$src" -B "$build" -DHWTEMP_PACKAGE_VERSION="$version+1" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack of the rebuilt version fails"
# shellcheck disable=SC2046
dpkg -i $(debs) >/dev/null || fail "the upgrade fails"
[ "$(dpkg-query -W -f='${Version}' hwtemp)" = "$version+1" ] || fail "the upgrade did not take"
[ "$(enabled "$endpoint")" = enabled ] || fail "$endpoint is $(enabled "$endpoint") after the upgrade"
[ "$(enabled "$textfile")" = enabled ] || fail "$textfile is $(enabled "$textfile") after the upgrade"
grep -q '^HWTEMP_EXPORT_ARGS="--timeout 3"$' /etc/default/hwtemp-export || fail "the upgrade lost the edit"
[ -e "$textdir/hwtemp.prom" ] || fail "the upgrade removed the textfile"

# Remove: the program gone, both units masked, the textfile gone with it
# (node_exporter would serve its frozen readings); the conffile stays.
dpkg -r "${packages[@]}" >/dev/null || fail "dpkg -r fails"
[ ! -e /usr/bin/hwtemp-export ] || fail "the remove left the command"
for unit in "${units[@]}"; do
  [ "$(enabled "$unit")" = masked ] || fail "$unit is $(enabled "$unit") after the remove, not masked"
done
[ ! -e "$textdir/hwtemp.prom" ] || fail "the remove left the textfile"
[ -e /etc/default/hwtemp-export ] || fail "the remove took the conffile"

# Purge: nothing left of the packages or their units.
dpkg -P "${packages[@]}" >/dev/null || fail "dpkg -P fails"
for p in "${packages[@]}"; do
  ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "dpkg still knows $p after the purge"
done
left=$(diff <(printf '%s\n' "$before") <(snapshot) || true)
[ -z "$left" ] || fail "the purge leaves the file system changed:
$left"
echo "lifecycle: installed, enabled, upgraded to $version+1, removed and purged, nothing left"
if [ ! -d /run/systemd/system ]; then
  echo "lifecycle: no systemd runs here: the units were not started, restarted or stopped" \
    "(the scripts' calls for that were checked against stand-ins)"
fi

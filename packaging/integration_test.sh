#!/usr/bin/env bash
# Installs hwtemp into staging prefixes, builds a consumer of the installed
# library through find_package and through pkg-config, compares what it
# prints with hwtemp's output, and checks the .deb that cpack builds.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$src/testdata/node-exporter/sys"
fail() { echo "integration: $*" >&2; exit 1; }

build() {  # build DIR [cmake args...]
  local dir=$1
  shift
  cmake -S "$src" -B "$dir" -DHWTEMP_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j 4 >/dev/null
}

# hwtemp's first line, one reading a line, and its second line.
expect() {
  HOST_SYS=$tree "$1" | sed -e '1s/^\[//' -e '1s/\]$//' -e '1s/} {/}\n{/g'
}

build "$work/static"
cmake --install "$work/static" --prefix "$work/stage" >/dev/null
stage=$work/stage
# The README's install list, and the man pages it names in a build.
for f in $(sed -n '/^This installs/,/^$/p' "$src/README.md" | grep -o 'bin/[a-z-]*'); do
  [ -x "$stage/$f" ] || fail "README.md says an install holds $f, which it does not"
done
for f in $(sed -n 's/.*man \.\/build\/\(man\/[a-z-]*\.1\).*/\1/p' "$src/README.md"); do
  [ -e "$work/static/$f" ] || fail "README.md names ./build/$f, which a build does not make"
done
for f in bin/hwtemp share/man/man1/hwtemp.1.gz share/doc/hwtemp/LICENSE include/hostinfo/host/host.h \
         include/hostinfo/host/host_linux.h include/hostinfo/internal/common/common.h \
         include/hostinfo/internal/common/error.h; do
  [ -e "$stage/$f" ] || fail "missing $f in the install"
done
libdir=$(dirname "$(find "$stage" -name libhostinfo.a | head -n 1)")
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "no libhostinfo.a in the install"
[ -e "$libdir/pkgconfig/hostinfo.pc" ] || fail "missing hostinfo.pc"
for f in hostinfoConfig.cmake hostinfoConfigVersion.cmake hostinfoTargets.cmake; do
  [ -e "$libdir/cmake/hostinfo/$f" ] || fail "missing cmake/hostinfo/$f"
done
want=$(expect "$stage/bin/hwtemp")
[ "$(printf '%s\n' "$want" | wc -l)" -gt 10 ] || fail "hwtemp printed too little: $want"

# Where hwtemp-export runs its twin for --listen, the installed command
# finds it, in a prefix moved elsewhere too, for a libexec directory given
# as an absolute path, and (where a mount namespace can be had) without
# /proc. The twin's own failure to listen on an address no interface has
# tells that it ran.
listens() {  # listens [COMMAND...] HWTEMP_EXPORT: fails unless its --listen server ran
  local said
  said=$(timeout 20 "$@" --root "$tree" --listen 192.0.2.1:9187 2>&1 >/dev/null) || true
  [ "$said" = "hwtemp-export: listen 192.0.2.1:9187: cannot assign requested address" ] ||
    fail "${*: -1} --listen does not run its server ($*): $said"
}
if [ -e "$work/static/hwtemp-export-listen" ]; then
  listens "$stage/bin/hwtemp-export"
  without_proc=(unshare --mount --propagation private sh -c 'umount -l /proc && exec "$@"' sh)
  if "${without_proc[@]}" true 2>/dev/null; then
    listens "${without_proc[@]}" "$stage/bin/hwtemp-export"
  fi
  cp -a "$stage" "$work/stage-moved"
  listens "$work/stage-moved/bin/hwtemp-export"
  rm -rf "$work/stage-moved"
  # An absolute directory stays where it is whatever --prefix says: the
  # prefix is the build's.
  cmake -S "$src" -B "$work/static" -DCMAKE_INSTALL_PREFIX="$work/stage-abs" \
    -DCMAKE_INSTALL_LIBEXECDIR="$work/stage-abs/lib/helpers" >/dev/null
  cmake --build "$work/static" -j 4 >/dev/null
  cmake --install "$work/static" >/dev/null
  [ -x "$work/stage-abs/lib/helpers/hwtemp/hwtemp-export-listen" ] ||
    fail "the twin is not installed in the libexec directory given"
  listens "$work/stage-abs/bin/hwtemp-export"
  rm -rf "$work/stage-abs"
fi

# docs/library.md shows the consumer programs as they are.
mkdir "$work/readme"
awk -v dir="$work/readme" '/^```cpp$/ { n++; inside = 1; next } /^```$/ { inside = 0 }
  inside { print > (dir "/" n ".cpp") }' "$src/docs/library.md"
for f in main.cpp all_readings.cpp agent.cpp; do
  shown=
  for block in "$work"/readme/*.cpp; do cmp -s "$block" "$src/packaging/consumer/$f" && shown=1; done
  [ -n "$shown" ] || fail "docs/library.md does not show packaging/consumer/$f as it is"
done

cmake -S "$src/packaging/consumer" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
[ "$(HOST_SYS=$tree "$work/by-cmake/consumer")" = "$want" ] || fail "find_package consumer differs"
# The root as an argument, and the error's path and code.
missing="$tree/class/hwmon/hwmon4/name"
[ "$(HOST_SYS=/nonexistent "$work/by-cmake/consumer" "$tree")" = "$want
$missing: errno 2 (missing)" ] || fail "consumer with a root argument differs"
# Every reading that can be read: more than hwtemp's, the same first ones,
# and the one failure last.
all=$("$work/by-cmake/consumer_all" "$tree")
first=$(printf '%s\n' "$want" | sed '$d' | sed -E 's/^\{"sensorKey":"([^"]*)","sensorTemperature":(.*)\}$/\1 \2/')
[ "$(printf '%s\n' "$all" | head -n "$(printf '%s\n' "$first" | wc -l)")" = "$first" ] ||
  fail "consumer_all's first readings differ from hwtemp's"
[ "$(printf '%s\n' "$all" | wc -l)" -gt "$(printf '%s\n' "$want" | wc -l)" ] ||
  fail "consumer_all gave no more readings than hwtemp"
[ "$(printf '%s\n' "$all" | tail -n 1)" = "failed: open $missing: no such file or directory" ] ||
  fail "consumer_all does not end with the failure"

# The agent's loop: only _input readings, by stable chip name, and each
# chip's outcome.
agent=$("$work/by-cmake/consumer_agent" "$src/testdata/node-exporter/sys")
printf '%s\n' "$agent" | grep -qx 'platform_coretemp_0 temp1 Physical id 0 [0-9.]*' ||
  fail "consumer_agent does not name the first coretemp chip's package sensor"
printf '%s\n' "$agent" | grep -qx 'chip platform_coretemp_1: read in [0-9.]* s' ||
  fail "consumer_agent gives no outcome for the second coretemp chip"
printf '%s\n' "$agent" | grep -qx 'hostinfo [0-9]*\.[0-9]*\.[0-9]* (headers [0-9.]*)' ||
  fail "consumer_agent does not tell the library's version"

# One include directory, so that a consumer's own host/ or internal/ cannot
# collide with ours.
cflags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags hostinfo)
[ "$(grep -o -- '-I' <<<"$cflags" | wc -l)" -eq 1 ] || fail "pkg-config gives not one -I: $cflags"
! grep 'INTERFACE_INCLUDE_DIRECTORIES' "$libdir"/cmake/hostinfo/hostinfoTargets.cmake | grep -q 'include/hostinfo' ||
  fail "the CMake package puts include/hostinfo on the path"
for h in host/host.h host/host_linux.h internal/common/error.h internal/common/common.h; do
  mkdir -p "$(dirname "$work/collide/$h")"
  printf '#error the consumer'"'"'s own %s was included\n' "$h" >"$work/collide/$h"
done
# shellcheck disable=SC2046
PKG_CONFIG_PATH="$libdir/pkgconfig" ${CXX:-c++} -std=c++20 -o "$work/by-pkg-config" \
  -I"$work/collide" "$src/packaging/consumer/main.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs hostinfo)
[ "$(HOST_SYS=$tree "$work/by-pkg-config")" = "$want" ] || fail "pkg-config consumer differs"

# The pkg-config command lines of the README's quick start and of
# docs/library.md, as they stand there: the first here, the one for a
# shared library below.
mapfile -t readme_cc < <(cat "$src/README.md" "$src/docs/library.md" | grep '^c++ -std=c++20 -o app app.cpp ')
[ "${#readme_cc[@]}" -eq 2 ] || fail "README.md and docs/library.md do not show two pkg-config command lines"
readme_build() {  # readme_build LINE PKG_CONFIG_DIR: builds $work/readme-app/app as LINE says
  rm -rf "$work/readme-app" && mkdir "$work/readme-app"
  cp "$src/packaging/consumer/main.cpp" "$work/readme-app/app.cpp"
  (cd "$work/readme-app" && export PKG_CONFIG_PATH=$2 && eval "$1") || fail "the docs' '$1' fails"
}
readme_build "${readme_cc[0]}" "$libdir/pkgconfig"
[ "$(HOST_SYS=$tree "$work/readme-app/app")" = "$want" ] || fail "the docs' pkg-config program differs"

# Every installed header, under C++17: it works, or the first error says
# that the library needs C++20.
for h in $(cd "$stage/include" && find hostinfo -name '*.h'); do
  printf '#include <%s>\nint main() {}\n' "$h" >"$work/cxx17.cpp"
  if ! out=$(${CXX:-c++} -std=c++17 -fsyntax-only -I"$stage/include" "$work/cxx17.cpp" 2>&1); then
    grep -m1 'error:' <<<"$out" | grep -q 'hostinfo needs C++20' ||
      fail "$h under C++17 does not first say that it needs C++20: $(grep -m1 error <<<"$out")"
  fi
done

# The shared library, with the link mode that goes with it, serves the
# command and the same consumer. The installed command finds the library
# by a path relative to itself, so the prefix can even be moved.
SOURCE_DATE_EPOCH=31536000 build "$work/shared" -DBUILD_SHARED_LIBS=ON
cmake --install "$work/shared" --prefix "$work/stage-built" >/dev/null
mv "$work/stage-built" "$work/stage-shared"
readelf -d "$work/stage-shared/bin/hwtemp" | grep -q 'NEEDED.*libhostinfo\.so' ||
  fail "the shared build's hwtemp does not use libhostinfo.so"
[ "$(expect "$work/stage-shared/bin/hwtemp")" = "$want" ] || fail "the shared build's installed hwtemp differs"
cmake -S "$src/packaging/consumer" -B "$work/by-cmake-shared" -DCMAKE_PREFIX_PATH="$work/stage-shared" >/dev/null
cmake --build "$work/by-cmake-shared" >/dev/null
ldd "$work/by-cmake-shared/consumer" | grep -q libhostinfo.so || fail "shared consumer does not use libhostinfo.so"
[ "$(HOST_SYS=$tree "$work/by-cmake-shared/consumer")" = "$want" ] || fail "shared consumer differs"
# pkg-config against the shared library: without a path to it the program
# does not start, as docs/library.md says; with its rpath line, or its
# LD_LIBRARY_PATH, it runs.
shared_pc=$(dirname "$(find "$work/stage-shared" -name hostinfo.pc | head -n 1)")
readme_build "${readme_cc[0]}" "$shared_pc"
! HOST_SYS=$tree "$work/readme-app/app" 2>"$work/no-rpath.err" >/dev/null &&
  grep -q 'libhostinfo.so.0: cannot open shared object file' "$work/no-rpath.err" ||
  fail "a shared pkg-config program without an rpath does not fail as docs/library.md says"
shared_libdir=$(PKG_CONFIG_PATH=$shared_pc pkg-config --variable=libdir hostinfo)
[ "$(LD_LIBRARY_PATH=$shared_libdir HOST_SYS=$tree "$work/readme-app/app")" = "$want" ] ||
  fail "the shared pkg-config program with LD_LIBRARY_PATH differs"
readme_build "${readme_cc[1]}" "$shared_pc"
[ "$(HOST_SYS=$tree "$work/readme-app/app")" = "$want" ] || fail "the shared pkg-config program with its rpath differs"

# The .debs: hwtemp with the command and its man page, libhostinfo-dev with
# what a program that links the library needs. They are made only from a
# build for the prefix /usr.
! (cd "$work/static" && cpack -G DEB >/dev/null 2>&1) || fail "cpack made .debs from a build for /usr/local"
build "$work/for-deb" -DCMAKE_INSTALL_PREFIX=/usr
(cd "$work/for-deb" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/for-deb/hwtemp_*.deb)
lib=$(ls "$work"/for-deb/libhostinfo0_*.deb)
dev=$(ls "$work"/for-deb/libhostinfo-dev_*.deb)
info=$(dpkg-deb -f "$deb")
version=$(sed -n 's/^project(hwtemp VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
man=$(gzip -dc "$stage/share/man/man1/hwtemp.1.gz")
grep -q "\"hwtemp $version\"" <<<"$man" || fail "the man page does not name $version"
# The man page's date: the last commit's, or SOURCE_DATE_EPOCH's.
if commit_date=$(TZ=UTC git -C "$src" log -1 --date=format-local:%Y-%m-%d --format=%cd 2>/dev/null); then
  grep -q "^\.TH HWTEMP 1 \"$commit_date\"" <<<"$man" ||
    fail "the man page is not dated $commit_date, the last commit's date"
fi
gzip -dc "$work/stage-shared/share/man/man1/hwtemp.1.gz" | grep -q '^\.TH HWTEMP 1 "1971-01-01"' ||
  fail "the man page does not take its date from SOURCE_DATE_EPOCH"
# hwtemp-export beside hwtemp, its man page naming the version too.
[ "$("$stage/bin/hwtemp-export" --version)" = "hwtemp-export $version" ] ||
  fail "the installed hwtemp-export does not name $version"
gzip -dc "$stage/share/man/man1/hwtemp-export.1.gz" | grep -q "\"hwtemp $version\"" ||
  fail "the hwtemp-export man page does not name $version"
"$stage/bin/hwtemp-export" --root "$tree" --attributes input 2>/dev/null | grep -q '^hwtemp_temp_celsius{' ||
  fail "the installed hwtemp-export gives no readings"
[ "$("$work/stage-shared/bin/hwtemp-export" --version)" = "hwtemp-export $version" ] ||
  fail "the shared build's installed hwtemp-export does not run"
arch=$(dpkg --print-architecture)
for field in "Package: hwtemp" "Version: $version" "Architecture: $arch" "Section: utils" \
             "Description: report hardware-monitoring temperatures as JSON objects"; do
  grep -q "^$field" <<<"$info" || fail "hwtemp's control lacks '$field'"
done
for field in "Package: libhostinfo-dev" "Version: $version" "Architecture: $arch" "Section: libdevel"; do
  dpkg-deb -f "$dev" | grep -q "^$field" || fail "libhostinfo-dev's control lacks '$field'"
done
# A statically linked hwtemp needs no package at run time; a dynamic one
# must name the C library. hwtemp-export with --listen links zlib and
# loads libmicrohttpd at run time, by its soname: not linked, so that no
# other run loads it and the TLS libraries under it, yet a dependency.
# Beside a static hwtemp, --listen is hwtemp-export-listen's, and
# hwtemp-export is as static as hwtemp.
depends=$(sed -n 's/^Depends: //p' <<<"$info")
listen=$work/for-deb/hwtemp-export
helper=usr/libexec/hwtemp/hwtemp-export-listen
if [ -e "$work/for-deb/hwtemp-export-listen" ]; then
  listen=$work/for-deb/hwtemp-export-listen
  ! readelf -d "$work/for-deb/hwtemp-export" | grep -q '(NEEDED)' ||
    fail "hwtemp-export beside hwtemp-export-listen is linked dynamically"
  # Listed whole first: grep -q would stop reading, and the listing's
  # broken pipe would fail the pipeline.
  listing=$(dpkg-deb -c "$deb")
  grep -q "\./$helper\$" <<<"$listing" || fail "hwtemp's .deb lacks $helper"
fi
if grep -qa 'libmicrohttpd\.so\.' "$listen"; then
  ! readelf -d "$listen" | grep -q 'NEEDED.*libmicrohttpd' ||
    fail "hwtemp-export links libmicrohttpd, which only --listen should load"
  ! ldd "$listen" | grep -q 'libgnutls' || fail "hwtemp-export loads GnuTLS at start"
  for package in libmicrohttpd12 zlib1g libc6; do
    grep -q "\b$package\b" <<<"$depends" || fail ".deb lacks its dependency on $package: $depends"
  done
elif ! readelf -d "$stage/bin/hwtemp" | grep -q '(NEEDED)'; then
  # Its maintainer scripts' tools alone.
  [ "$depends" = "init-system-helpers (>= 1.54~)" ] || fail ".deb of a static hwtemp has dependencies: $depends"
else
  grep -q 'libc6' <<<"$depends" || fail ".deb lacks its dependency on libc6"
fi
dpkg-deb -x "$deb" "$work/deb"
dpkg-deb -x "$dev" "$work/deb-dev"
for f in usr/bin/hwtemp-export usr/share/man/man1/hwtemp-export.1.gz \
         usr/lib/systemd/system/hwtemp-export.service \
         usr/lib/systemd/system/hwtemp-export-textfile.service; do
  [ -e "$work/deb/$f" ] || fail "hwtemp's .deb lacks $f"
done
# The services: installed for the prefix, naming the command where it is,
# sound to systemd against the installed paths, and hardened.
for unit in hwtemp-export hwtemp-export-textfile; do
  installed="$stage/lib/systemd/system/$unit.service"
  [ -e "$installed" ] || fail "the install lacks lib/systemd/system/$unit.service"
  grep -q "^ExecStart=$stage/bin/hwtemp-export " "$installed" ||
    fail "$unit.service does not start the installed command: $(grep ExecStart "$installed")"
  if command -v systemd-analyze >/dev/null; then
    shipped="$work/deb/usr/lib/systemd/system/$unit.service"
    verify=$(MANPATH="$stage/share/man" systemd-analyze verify "$installed" 2>&1) ||
      fail "systemd-analyze verify finds fault with $unit.service: $verify"
    [ -z "$verify" ] || fail "systemd-analyze verify warns about $unit.service: $verify"
    rating=$(systemd-analyze security --offline=yes "$shipped" 2>/dev/null |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    [ -n "$rating" ] && awk -v r="$rating" 'BEGIN { exit !(r <= 2.5) }' ||
      fail "$unit.service is rated ${rating:-nothing} by systemd-analyze security, above 2.5"
  fi
done
for f in usr/bin/hwtemp usr/share/man/man1/hwtemp.1.gz usr/share/doc/hwtemp/copyright \
         usr/share/doc/hwtemp/changelog.gz usr/share/doc/libhostinfo-dev/copyright; do
  [ -e "$work/deb/$f" ] || [ -e "$work/deb-dev/$f" ] || fail "the .debs lack $f"
done
cmp -s <(sed -e 's/^ \.$//' -e 's/^ //' "$work/deb/usr/share/doc/hwtemp/copyright" | sed -n '/^Permission/,$p') \
  <(sed -n '/^Permission/,$p' "$src/LICENSE") || fail "the copyright file does not hold the license"
[ ! -e "$work/deb/usr/include" ] && ! find "$work/deb" -name 'libhostinfo*' | grep -q . ||
  fail "hwtemp's .deb holds development files"
for f in host/host.h host/host_linux.h internal/common/common.h internal/common/error.h \
         error.h sensors.h sensor_reader.h temperatures.h version.h; do
  [ -e "$work/deb-dev/usr/include/hostinfo/$f" ] || fail "libhostinfo-dev lacks include/hostinfo/$f"
done
for f in libhostinfo.a libhostinfo.so hostinfo.pc hostinfoConfig.cmake; do
  find "$work/deb-dev" -name "$f" | grep -q . || fail "libhostinfo-dev lacks $f"
done
# libhostinfo0: the shared library by its SONAME, its shlibs file, the
# ldconfig trigger; libhostinfo-dev needs this very version of it.
dpkg-deb -x "$lib" "$work/deb-lib"
so=$(find "$work/deb-lib" -name 'libhostinfo.so.0.*' -type f)
[ -n "$so" ] && readelf -d "$so" | grep -q 'SONAME.*\[libhostinfo\.so\.0\]' ||
  fail "libhostinfo0 lacks a library whose SONAME is libhostinfo.so.0"
[ "$(find "$work/deb-lib" -type f -o -type l | sed "s|^$work/deb-lib/||" | grep -v '^usr/share/' | sort)" = \
  "$(dirname "${so#"$work/deb-lib/"}")/libhostinfo.so.0
${so#"$work/deb-lib/"}" ] || fail "libhostinfo0 holds more than its library"
dpkg-deb --ctrl-tarfile "$lib" | tar -xO ./shlibs | grep -qx "libhostinfo 0 libhostinfo0 (>= $version)" ||
  fail "libhostinfo0's shlibs file does not name it"
dpkg-deb --ctrl-tarfile "$lib" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "libhostinfo0 lacks the ldconfig trigger"
[ "$(dpkg-deb -f "$dev" Depends)" = "libhostinfo0 (= $version)" ] ||
  fail "libhostinfo-dev does not depend on libhostinfo0 (= $version)"
# hwtemp: its maintainer scripts, its conffile.
for f in postinst prerm postrm conffiles; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx "./$f" || fail "hwtemp's .deb lacks its $f"
done
[ ! -e "$work/deb-dev/usr/bin" ] && [ ! -e "$work/deb-dev/usr/share/man" ] ||
  fail "libhostinfo-dev holds commands or man pages"
[ "$(expect "$work/deb/usr/bin/hwtemp")" = "$want" ] || fail "the .deb's hwtemp differs"
# No error or warning from lintian; what it must let be is explained in
# packaging/lintian-overrides.
command -v lintian >/dev/null || fail "lintian is missing (Debian: lintian)"
lintian --fail-on error,warning "$deb" "$lib" "$dev" 2>/dev/null || fail "lintian finds fault with the .debs"
# The development package alone serves the consumer.
cmake -S "$src/packaging/consumer" -B "$work/by-deb" -DCMAKE_PREFIX_PATH="$work/deb-dev/usr" >/dev/null
cmake --build "$work/by-deb" >/dev/null
[ "$(HOST_SYS=$tree "$work/by-deb/consumer")" = "$want" ] || fail "the consumer of libhostinfo-dev differs"
# Their life on this machine: install, upgrade, remove, purge.
bash "$src/packaging/lifecycle_test.sh" "$work/for-deb"
echo "integration: 1 passed, 0 failed"

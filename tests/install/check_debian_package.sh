#!/usr/bin/env bash
# Makes the Debian package from the build (cpack -G DEB into a throwaway
# folder), has lintian judge it, checks its fields and contents, then
# unpacks it and runs the programs from there as a desktop would: the
# command-line tool reads a song, and a second start of the program hands
# a song to the first.
#   check_debian_package.sh BUILD_DIR SCHEME SONG_FILE
set -euo pipefail
build="$1"
scheme="$2"
song="$3"
source "$(dirname "${BASH_SOURCE[0]}")/installed_marvola.sh"
work="$(mktemp -d)"
cleanup() {
  stop_marvola
  rm -rf "$work"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
[ -n "$version" ] || fail "no package version in CPackConfig.cmake"
deb="$work/out/marvola_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out" >&2; fail "no $(basename "$deb")"; }

if command -v lintian >/dev/null 2>&1; then
  # lintian's exit status counts warnings too; only errors fail the package.
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian.log" || true
  if grep -q '^E:' "$work/lintian.log"; then fail "lintian finds errors in the package"; fi
else
  echo "SKIP: lintian is not installed (scripts/setup installs it); the package is not linted"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = marvola ] || fail "the package is not called marvola"
[ "$(field Version)" = "$version" ] || fail "the package version is not $version"
[ "$(field Section)" = sound ] || fail "the package is not in section sound"
[ -n "$(field Maintainer)" ] || fail "the package has no maintainer"
depends="$(field Depends)"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libsqlite3-0; do
  [[ ", $depends" == *", $library "* ]] || fail "the package does not depend on $library: $depends"
done
# dpkg's triggers update the menu, type and icon caches: no scripts.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script script"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
# Only the programs, their library and what the desktop reads; no server,
# tests or benchmarks.
unexpected="$(cd "$root" && find . -type f | sed 's|^\./||' | grep -Ev \
  '^usr/bin/marvola(-cli)?$|^usr/lib/([a-z0-9_-]+/)?marvola/libapp\.so$|^usr/share/applications/marvola\.desktop$|^usr/share/mime/packages/marvola-chordpro\.xml$|^usr/share/icons/hicolor/([0-9]+x[0-9]+/apps/marvola\.png|scalable/apps/marvola\.svg)$|^usr/share/man/man1/marvola(-cli)?\.1\.gz$|^usr/share/doc/marvola/(copyright|changelog\.gz)$' || true)"
[ -z "$unexpected" ] || fail "the package holds more than Marvola: $unexpected"

library="$(find "$root/usr/lib" -name libapp.so)"
[ -n "$library" ] || fail "no application library"
for binary in "$root/usr/bin/marvola" "$root/usr/bin/marvola-cli" "$library"; do
  if readelf -S "$binary" | grep -q '\.debug_info'; then fail "$(basename "$binary") is not stripped"; fi
done
check_libraries "$root/usr/bin"
env -u LD_LIBRARY_PATH ldd "$root/usr/bin/marvola" | grep -q "$root/.*/marvola/libapp.so" || fail "marvola does not load the packaged libapp.so"

check_desktop_data "$root/usr/share" /usr/bin/marvola "$scheme"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$root/usr/share/doc/marvola/copyright" \
  || fail "the copyright file is not machine-readable"
gzip -dc "$root/usr/share/doc/marvola/changelog.gz" | head -1 | grep -q "^marvola ($version) " || fail "the changelog does not start with $version"
for page in marvola marvola-cli; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH' || fail "no manual page for $page"
done

home="$work/home"
mkdir -p "$home"
title="$(sed -n 's/^{title: *\(.*\)}$/\1/p' "$song" | head -1)"
[ -n "$title" ] || fail "the song has no title line"
env -u LD_LIBRARY_PATH HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  "$root/usr/bin/marvola-cli" parse "$song" >"$work/parse.json" || fail "marvola-cli parse failed"
grep -qF "$title" "$work/parse.json" || fail "marvola-cli parse did not print the song's title \"$title\""

check_hand_over "$root/usr/bin/marvola" "$home" "$song" "$song"
echo "debian package: ok"

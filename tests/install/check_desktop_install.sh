#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks what the desktop needs:
# the programs find their libraries without help, the menu entry is valid and
# claims the program's link scheme and the ChordPro type, and the type's
# definition compiles and maps the song extensions.
# Then it starts the installed program and starts it again with a song: the
# second start must hand the song to the first and end.
#   check_desktop_install.sh BUILD_DIR SCHEME SONG_FILE
set -euo pipefail
build="$1"
scheme="$2"
song="$3"
prefix="$(mktemp -d)"
home="$(mktemp -d)"
first=""
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
  rm -rf "$prefix" "$home"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

for program in marvola marvola-cli; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
  if env -u LD_LIBRARY_PATH ldd "$prefix/bin/$program" | grep -q 'not found'; then
    env -u LD_LIBRARY_PATH ldd "$prefix/bin/$program" | grep 'not found' >&2
    fail "$program misses a library"
  fi
done
# The installed program's library is the installed one, not the build's.
env -u LD_LIBRARY_PATH ldd "$prefix/bin/marvola" | grep -q "$prefix/.*libapp.so" || fail "marvola does not load the installed libapp.so"

desktop="$prefix/share/applications/marvola.desktop"
[ -f "$desktop" ] || fail "no menu entry"
desktop-file-validate "$desktop" || fail "the menu entry does not validate"
grep -qx "MimeType=x-scheme-handler/$scheme;text/x-chordpro;" "$desktop" || fail "the menu entry does not claim $scheme: links and ChordPro files"
grep -qx "Exec=$prefix/bin/marvola %U" "$desktop" || fail "the menu entry does not start the installed program with its links"

[ -f "$prefix/share/icons/hicolor/scalable/apps/marvola.svg" ] || fail "no icon"

XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime" || fail "the ChordPro type definition does not compile"
for extension in cho chordpro pro; do
  grep -q "^[0-9]*:text/x-chordpro:\*\.$extension\$" "$prefix/share/mime/globs2" || fail "*.$extension is not a ChordPro file"
done
# The installed program, in a home of its own, without a display.
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=offscreen
unset LD_LIBRARY_PATH
"$prefix/bin/marvola" >"$home/first.log" 2>&1 &
first=$!
for _ in $(seq 1 200); do
  [ -f "$XDG_DATA_HOME/Marvola/marvola.sqlite3" ] && break
  kill -0 "$first" 2>/dev/null || { cat "$home/first.log" >&2; fail "the installed program ended at start"; }
  sleep 0.1
done
[ -f "$XDG_DATA_HOME/Marvola/marvola.sqlite3" ] || fail "the installed program did not open its library"
sleep 0.5
timeout 20 "$prefix/bin/marvola" "$song" || fail "a second start with a song did not hand it over (exit $?)"
sleep 1
kill -0 "$first" 2>/dev/null || { cat "$home/first.log" >&2; fail "the running program ended after the hand-over"; }
echo "desktop install: ok"

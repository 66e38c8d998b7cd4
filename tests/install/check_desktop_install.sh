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
source "$(dirname "${BASH_SOURCE[0]}")/installed_marvola.sh"
prefix="$(mktemp -d)"
home="$(mktemp -d)"
cleanup() {
  stop_marvola
  rm -rf "$prefix" "$home"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

check_libraries "$prefix/bin"
# The installed program's library is the installed one, not the build's.
env -u LD_LIBRARY_PATH ldd "$prefix/bin/marvola" | grep -q "$prefix/.*libapp.so" || fail "marvola does not load the installed libapp.so"

check_desktop_data "$prefix/share" "$prefix/bin/marvola" "$scheme"
check_hand_over "$prefix/bin/marvola" "$home" "$song"
echo "desktop install: ok"

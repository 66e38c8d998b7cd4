# Checks shared by the install tests: what an installed Marvola gives the
# desktop, and the installed programs running on their own. Source it, and
# call stop_marvola from the caller's exit trap: check_hand_over leaves the
# first program running.

fail() { echo "FAIL: $*" >&2; exit 1; }

# check_libraries BIN_DIR: the programs find every library without help.
check_libraries() {
  local program
  for program in marvola marvola-cli; do
    [ -x "$1/$program" ] || fail "$program is not installed"
    if env -u LD_LIBRARY_PATH ldd "$1/$program" | grep -q 'not found'; then
      env -u LD_LIBRARY_PATH ldd "$1/$program" | grep 'not found' >&2
      fail "$program misses a library"
    fi
  done
}

# check_desktop_data SHARE_DIR EXEC SCHEME: the menu entry is valid, starts
# EXEC and claims the link scheme and the ChordPro type; the type's
# definition compiles and maps the song extensions; the icons are there.
check_desktop_data() {
  local share="$1" exec="$2" scheme="$3" size extension
  local desktop="$share/applications/marvola.desktop"
  [ -f "$desktop" ] || fail "no menu entry"
  desktop-file-validate "$desktop" || fail "the menu entry does not validate"
  grep -qx "MimeType=x-scheme-handler/$scheme;text/x-chordpro;" "$desktop" || fail "the menu entry does not claim $scheme: links and ChordPro files"
  grep -qx "Exec=$exec %U" "$desktop" || fail "the menu entry does not start $exec with its links"

  [ -f "$share/icons/hicolor/scalable/apps/marvola.svg" ] || fail "no scalable icon"
  for size in 16 22 24 32 48 64 128 256 512; do
    [ -s "$share/icons/hicolor/${size}x${size}/apps/marvola.png" ] || fail "no ${size}x${size} icon"
  done

  [ -f "$share/mime/packages/marvola-chordpro.xml" ] || fail "no ChordPro type definition"
  XDG_DATA_DIRS="$share" update-mime-database "$share/mime" || fail "the ChordPro type definition does not compile"
  for extension in cho chordpro pro; do
    grep -q "^[0-9]*:text/x-chordpro:\*\.$extension\$" "$share/mime/globs2" || fail "*.$extension is not a ChordPro file"
  done
}

marvola_pid=""
stop_marvola() {
  if [ -n "$marvola_pid" ]; then
    kill "$marvola_pid" 2>/dev/null || true
    wait "$marvola_pid" 2>/dev/null || true
    marvola_pid=""
  fi
}

# check_hand_over MARVOLA HOME SONG [FIRST_ARGS...]: MARVOLA, in a home of
# its own without a display, starts with FIRST_ARGS and opens its library;
# a second start with SONG hands it over and ends; the first runs on.
check_hand_over() {
  local program="$1" home="$2" song="$3"
  shift 3
  local -a environment=(env -u LD_LIBRARY_PATH HOME="$home" XDG_DATA_HOME="$home/data"
                        XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
                        XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen)
  local library="$home/data/Marvola/marvola.sqlite3"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  "${environment[@]}" "$program" "$@" >"$home/first.log" 2>&1 &
  marvola_pid=$!
  for _ in $(seq 1 200); do
    [ -f "$library" ] && break
    kill -0 "$marvola_pid" 2>/dev/null || { cat "$home/first.log" >&2; fail "$program ended at start"; }
    sleep 0.1
  done
  [ -f "$library" ] || fail "$program did not open its library"
  sleep 0.5
  kill -0 "$marvola_pid" 2>/dev/null || { cat "$home/first.log" >&2; fail "$program ended after opening its library"; }
  local status=0
  timeout 20 "${environment[@]}" "$program" "$song" || status=$?
  [ "$status" -eq 0 ] || fail "a second start with a song did not hand it over (exit $status)"
  sleep 1
  kill -0 "$marvola_pid" 2>/dev/null || { cat "$home/first.log" >&2; fail "the running program ended after the hand-over"; }
}

#!/usr/bin/env bash
# Runs the cross-built marvola.exe under Wine, in a throwaway prefix on a
# display of its own, with the test engine in place of the real one: the
# window's title and size at two DPIs, hidden until the first frame, the
# arguments in UTF-8, the title bar following the theme, the plug-ins in
# their order, a clean close, and exit code 1 when the engine cannot start.
# Exit code 77 (a skip) when Wine or Xvfb is missing or Wine cannot start.
#   check_windows_runner.sh WIN32_BUILD_DIR
set -uo pipefail

if [ "${1:-}" != --inner ]; then
  command -v xvfb-run >/dev/null || { echo "SKIPPED: xvfb-run is not installed"; exit 77; }
  # Wide enough for a 1920 x 1080 window: Windows clamps windows to the screen.
  exec xvfb-run -a -s "-screen 0 2560x1600x24" bash "$0" --inner "$@"
fi
build="$2"

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then wine="$(command -v "$candidate")"; break; fi
done
[ -n "$wine" ] || { echo "SKIPPED: Wine is not installed (scripts/setup installs wine64)"; exit 77; }

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || true)"
cleanup() {
  [ -n "$wineserver" ] && "$wineserver" -k >/dev/null 2>&1
  if [ -n "${MARVOLA_KEEP_WINE_LOGS:-}" ]; then cp "$work"/*.log "$MARVOLA_KEEP_WINE_LOGS"/ 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

if ! timeout 120 "$wine" wineboot -i >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log"
  echo "SKIPPED: Wine cannot start a prefix here"
  exit 77
fi

app="$work/app"
mkdir -p "$app"
cp "$build/marvola.exe" "$build/marvola_test_engine.dll" "$build/marvola_runner_utils_test.exe" "$app/" \
  || { echo "FAIL: the Windows runner is not built in $build"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
theme_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
set_theme() { timeout 60 "$wine" reg add "$theme_key" /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
clear_theme() { timeout 60 "$wine" reg delete "$theme_key" /v AppsUseLightTheme /f >/dev/null 2>&1; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# run_case NAME EXPECTED_EXIT [VAR=VALUE...] -- [ARGUMENT...]
log=""
run_case() {
  local name="$1" expected="$2"
  shift 2
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  log="$work/$name.log"
  (cd "$app" && env MARVOLA_TEST_ENGINE_LOG="$log" "${settings[@]}" timeout 60 "$wine" marvola.exe "$@" \
    >"$work/$name.out" 2>&1)
  local status=$?
  [ -f "$log" ] || : >"$log"
  if [ "$status" -ne "$expected" ]; then
    fail "$name: exit code $status, expected $expected"
    cat "$work/$name.out"
  fi
}
expect() { grep -qxF -- "$1" "$log" || fail "$(basename "$log" .log): no line '$1'"; }
expect_none() { if grep -q -- "$1" "$log"; then fail "$(basename "$log" .log): unexpected '$1'"; fi; }

echo "== conversions and scaling"
(cd "$app" && timeout 60 "$wine" marvola_runner_utils_test.exe) >"$work/utils.out" 2>&1 || fail "utils test"
tr -d '\r' <"$work/utils.out"

echo "== dark title bar, 144 DPI, arguments, switching to light"
set_theme 0
arguments=("song one.cho" "Café" "日本語" "🎸" "--x=1")
run_case dark144 0 MARVOLA_TEST_ENGINE_DPI=144 MARVOLA_TEST_ENGINE_THEME=light -- "${arguments[@]}"
expect "dwm observed"
expect "engine create com=sta"
expect 'project assets=data\marvola_assets icu=data\icudtl.dat app=data\app.so'
for i in "${!arguments[@]}"; do expect "argument $i $(hex "${arguments[$i]}")"; done
expect_none "argument 5"
expect "window title=$(hex Marvola) visible=1 rect=15,15,1920,1080"
expect "child parent-is-window=1 fills-client=1 focused=1"
expect "frame 1 window-visible=0"
expect "frame callback done window-visible=1"
expect "top-level message 0x1d offered"
expect "fonts reloaded"
expect "top-level message 0x320 offered"
expect "resized fills-client=1"
expect "dpi changed rect=40,30,900,600 fills-client=1"
expect "closing"
expect "shutdown frames=1"
# Dark at creation, light once the theme changed.
[ "$(grep '^dwm attribute=' "$log" | tr '\n' '|')" = "dwm attribute=20 size=4 value=1|dwm attribute=20 size=4 value=0|" ] \
  || fail "dark144: title bar calls were: $(grep '^dwm' "$log" | tr '\n' '|')"
# The plug-ins, each with its own registrar, in their order.
expected_plugins="DeepLinks Connectivity FileSelector SecureStorage Animation Share UrlLauncher"
seen_plugins="$(sed -n 's/^plugin Marvola\(.*\)PluginRegisterWithRegistrar registrar=Marvola\1Plugin$/\1/p' "$log" | tr '\n' ' ')"
[ "$seen_plugins" = "$expected_plugins " ] || fail "plug-ins registered: '$seen_plugins'"
# Nothing is shown before the first frame.
[ "$(grep -n 'frame 1 window-visible=0' "$log" | cut -d: -f1)" -lt "$(grep -n '^window title=' "$log" | cut -d: -f1)" ] \
  || fail "dark144: the window was probed before the first frame"

echo "== no theme value, 120 DPI"
clear_theme
run_case plain120 0 MARVOLA_TEST_ENGINE_DPI=120 --
expect "window title=$(hex Marvola) visible=1 rect=12,12,1600,900"
expect_none "^dwm attribute="
expect_none "^argument "
expect "shutdown frames=1"

echo "== the engine or its view cannot start"
for step in engine view; do
  run_case "fail-$step" 1 MARVOLA_TEST_ENGINE_FAIL="$step" --
  expect "$step failed"
  expect_none "^frame "
  expect_none "^window title="
done

if [ "$failures" -ne 0 ]; then
  for f in "$work"/*.log; do echo "--- $(basename "$f")"; cat "$f"; done
  echo "windows runner: $failures failure(s)"
  exit 1
fi
echo "windows runner under Wine: ok"

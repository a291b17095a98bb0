#!/usr/bin/env bash
# Installs into a temporary prefix, checks the layout, and checks that the installed app and the
# installed plug-in each find their installed kicks.
# Usage: check-install.sh <build dir> <host test executable>
set -euo pipefail
build="$1"
host_tests="$2"
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
prefix="$work/prefix with space"

cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect() { # test description
  if test "${@:1:$#-1}"; then echo "ok: ${*: -1}"; else echo "FAIL: ${*: -1}"; failed=1; fi
}
kicks_in() { find "$1" -maxdepth 1 -name '*.wav' -type f | wc -l; }

expect -x "$prefix/bin/dov" "launcher in bin/"
expect -x "$prefix/lib/dov/DOV" "the app in a folder of its own"
expect "$(kicks_in "$prefix/lib/dov/DOV Presets")" -gt 0 "installed kicks beside the app"
expect -f "$prefix/lib/vst3/DOV.vst3/Contents/x86_64-linux/DOV.so" "VST3 bundle"
expect "$(kicks_in "$prefix/lib/vst3/DOV Presets")" -gt 0 "installed kicks beside the bundle"
expect -f "$prefix/lib/lv2/DOV.lv2/manifest.ttl" "LV2 bundle"
expect "$(kicks_in "$prefix/lib/lv2/DOV.lv2/DOV Presets")" -gt 0 "installed kicks inside the LV2 bundle"
expect ! -e "$prefix/lib/lv2/DOV Presets" "nothing beside the LV2 bundle for LV2 hosts to trip over"
expect -f "$prefix/share/icons/hicolor/scalable/apps/dov.svg" "icon"
expect -x "$prefix/bin/dov-kicks" "the dov-kicks tool in bin/"
expect -f "$prefix/share/man/man1/dov-kicks.1" "its manual page"
if "$prefix/bin/dov-kicks" analyse --json --no-cache "$prefix/lib/dov/DOV Presets" 2>"$work/kicks.err" \
     | grep -q '"loudness_lufs"' && ! test -s "$work/kicks.err"; then
  echo "ok: the installed dov-kicks measures the installed kicks"
else
  cat "$work/kicks.err"; echo "FAIL: the installed dov-kicks"; failed=1
fi
for licence in "$prefix/lib/dov/Montserrat-OFL.txt" "$prefix/lib/vst3/DOV.vst3/Contents/Resources/Montserrat-OFL.txt" \
               "$prefix/lib/lv2/DOV.lv2/Montserrat-OFL.txt"; do
  grep -q "SIL Open Font License" "$licence" 2>/dev/null && echo "ok: font licence at $licence" \
    || { echo "FAIL: no font licence at $licence"; failed=1; }
done
grep -q "^%PDF" "$prefix/share/doc/dov/DOV-User-Manual.pdf" 2>/dev/null && echo "ok: the user manual" \
  || { echo "FAIL: no user manual in share/doc/dov"; failed=1; }
desktop="$prefix/share/applications/dov.desktop"
expect -f "$desktop" "menu entry"
grep -qx "Exec=\"$prefix/bin/dov\"" "$desktop" && echo "ok: menu entry starts the installed launcher" \
  || { echo "FAIL: menu entry Exec line: $(grep '^Exec' "$desktop" || true)"; failed=1; }
grep -qx "Icon=dov" "$desktop" && grep -qx "Type=Application" "$desktop" \
  && echo "ok: menu entry names the icon" || { echo "FAIL: menu entry fields"; failed=1; }

# The plug-ins: a hosted instance of each installed bundle loads the first of its installed kicks.
if DOV_TEST_VST3_BUNDLE="$prefix/lib/vst3/DOV.vst3" DOV_TEST_LV2_BUNDLE="$prefix/lib/lv2/DOV.lv2" "$host_tests" \
     --gtest_filter='Formats/HostedInstall.*' >"$work/host.log" 2>&1 && grep -q "PASSED.* 2 tests" "$work/host.log"; then
  echo "ok: the installed VST3 and LV2 plug-ins load their installed kicks"
else
  cat "$work/host.log"; echo "FAIL: the installed plug-ins"; failed=1
fi

# The app, started from the menu's launcher: it opens its first installed kick while it starts,
# HELP's manual link opens the manual of this install.
"$(dirname "$0")/app-starts.sh" "$prefix/bin/dov" "$prefix/lib/dov/DOV Presets" \
  "file://${prefix// /%20}/share/doc/dov/DOV-User-Manual.pdf" || failed=1
exit $failed

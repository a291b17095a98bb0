#!/usr/bin/env bash
# Installs the Debian package on this machine as a user would (apt-get install ./dov_*.deb),
# checks where everything landed and that each format finds the kicks through their links, starts
# the app from /usr/bin, then purges the package and checks that nothing of DOV is left. The
# package is purged on every exit, a failed step included. Needs root or sudo.
# Usage: check-package.sh <dov_*.deb> <host test executable>
set -euo pipefail
deb=$(readlink -f "$1")
host_tests="$2"
here=$(cd "$(dirname "$0")" && pwd)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if dpkg-query -W -f='${Status}' dov 2>/dev/null | grep -q "installed"; then
  echo "FAIL: a dov package is installed on this machine already; this check would remove it" >&2
  exit 1
fi

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 1 ] && { $SUDO apt-get purge -y -qq dov >/dev/null 2>&1 || $SUDO dpkg --purge dov >/dev/null 2>&1 || true; }
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
kicks_in() { find "$1/" -maxdepth 1 -name '*.wav' -type f 2>/dev/null | wc -l; }

installed=1
$SUDO apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install $deb"; exit 1; }
pass "apt-get installs $(basename "$deb")"
dpkg-query -L dov >"$work/files"

[ -f /usr/lib/vst3/DOV.vst3/Contents/x86_64-linux/DOV.so ] && pass "VST3 bundle in /usr/lib/vst3" || fail "no VST3 bundle in /usr/lib/vst3"
[ -f /usr/lib/lv2/DOV.lv2/manifest.ttl ] && pass "LV2 bundle in /usr/lib/lv2" || fail "no LV2 bundle in /usr/lib/lv2"
[ -x /usr/bin/dov ] && [ -x /usr/lib/dov/DOV ] && pass "the app in /usr/lib/dov, started by /usr/bin/dov" || fail "the app or its launcher"
[ -f /usr/share/applications/dov.desktop ] && grep -qx 'Exec="/usr/bin/dov"' /usr/share/applications/dov.desktop \
  && pass "menu entry starts /usr/bin/dov" || fail "menu entry"
for doc in DOV-User-Manual.pdf Montserrat-OFL.txt copyright changelog.Debian.gz; do
  [ -f "/usr/share/doc/dov/$doc" ] && pass "/usr/share/doc/dov/$doc" || fail "no /usr/share/doc/dov/$doc"
done

shared="/usr/share/dov/DOV Presets"
[ "$(kicks_in "$shared")" -gt 0 ] && pass "$(kicks_in "$shared") kicks in $shared" || fail "no kicks in $shared"
for place in "/usr/lib/dov/DOV Presets" "/usr/lib/vst3/DOV Presets" "/usr/lib/lv2/DOV.lv2/DOV Presets"; do
  [ -L "$place" ] && [ "$(readlink -f "$place")" = "$shared" ] && pass "$place links to the kicks" \
    || fail "$place is not a link to $shared"
done
[ "$(find /usr/lib/dov /usr/lib/vst3/DOV.vst3 /usr/lib/lv2/DOV.lv2 -name '*.wav' -type f | wc -l)" -eq 0 ] \
  && pass "the kicks are installed once" || fail "kicks installed twice"

# LV2 hosts' view of everything the package put into the LV2 folder.
LV2_PATH=/usr/lib/lv2 lv2ls >"$work/ls.out" 2>"$work/ls.err" || true
grep -qxF "https://quorvane.example/plugins/dov" "$work/ls.out" && pass "lv2ls lists DOV" || fail "lv2ls does not list DOV"
if grep -i "dov" "$work/ls.err"; then fail "lv2ls reports errors for DOV"; else pass "lv2ls reports nothing about DOV's files"; fi

# Each format finds its kicks through the links: the hosted plug-ins and the app.
if DOV_TEST_VST3_BUNDLE=/usr/lib/vst3/DOV.vst3 DOV_TEST_LV2_BUNDLE=/usr/lib/lv2/DOV.lv2 \
     "$here/../gui/with-display.sh" "$host_tests" --gtest_filter='Formats/HostedInstall.*' >"$work/host.log" 2>&1 \
   && grep -q "PASSED.* 2 tests" "$work/host.log"; then
  pass "the installed VST3 and LV2 plug-ins load the first installed kick"
else
  cat "$work/host.log"; fail "the installed plug-ins"
fi
"$here/app-starts.sh" /usr/bin/dov "/usr/lib/dov/DOV Presets" "file:///usr/share/doc/dov/DOV-User-Manual.pdf" || failed=1

$SUDO apt-get purge -y -qq dov >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge dov"; exit 1; }
installed=0
pass "apt-get purge dov"
dpkg-query -W dov >/dev/null 2>&1 && fail "dpkg still knows dov" || pass "dpkg knows no dov"
# Every file is gone, and every folder of DOV's own; folders others share (/usr/lib/lv2) may stay.
left=0
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ ! -d "$path" ] || [ -L "$path" ] || echo "$path" | grep -qi "dov"; then echo "left: $path"; left=1; fi
done <"$work/files"
[ "$left" = 0 ] && pass "nothing of DOV is left" || fail "files of DOV are left after the purge"
exit $failed

#!/usr/bin/env bash
# The LV2 bundle as LV2 hosts see it, through Debian's lilv tools: its manifest names the stable
# URI, lv2ls lists it and reports no error for anything in the folder, and lv2info shows the MIDI
# input, the stereo output and the six parameters, the maker's homepage with no empty mailbox,
# and the one preset, "Default".
# Usage: check-lv2.sh <DOV.lv2 bundle> <URI>
set -euo pipefail
bundle="$1"
uri="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }

grep -qF "<$uri>" "$bundle/manifest.ttl" && pass "manifest.ttl names <$uri>" \
  || fail "manifest.ttl does not name <$uri>: $(grep -m3 'lv2:Plugin\|a lv2' "$bundle/manifest.ttl" || true)"
[ -n "$(find "$bundle/DOV Presets" -maxdepth 1 -name '*.wav' 2>/dev/null)" ] && pass "installed kicks inside the bundle" \
  || fail "no installed kicks inside $bundle"

# The bundle alone in a search path, as a host's LV2 folder holds it.
mkdir "$work/lv2"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/DOV.lv2"
LV2_PATH="$work/lv2" lv2ls >"$work/ls.out" 2>"$work/ls.err" || true
grep -qxF "$uri" "$work/ls.out" && pass "lv2ls lists $uri" || fail "lv2ls lists: $(cat "$work/ls.out")"
[ ! -s "$work/ls.err" ] && pass "lv2ls reports nothing wrong" || fail "lv2ls reports: $(cat "$work/ls.err")"

LV2_PATH="$work/lv2" lv2info "$uri" >"$work/info.out" 2>"$work/info.err" || fail "lv2info failed: $(cat "$work/info.err")"
# lv2info's port listing: one block per port.
ports() { awk -v RS= -v want="$1" -v dir="$2" 'index($0, want) && index($0, dir) { n++ } END { print n + 0 }' "$work/info.out"; }
[ "$(ports 'atom#AtomPort' 'lv2core#InputPort')" -eq 1 ] && pass "one atom input port" || fail "atom input ports: $(ports 'atom#AtomPort' 'lv2core#InputPort')"
[ "$(ports 'lv2core#AudioPort' 'lv2core#OutputPort')" -eq 2 ] && pass "two audio outputs (stereo)" || fail "audio outputs: $(ports 'lv2core#AudioPort' 'lv2core#OutputPort')"
[ "$(ports 'lv2core#AudioPort' 'lv2core#InputPort')" -eq 0 ] && pass "no audio input" || fail "audio inputs"

# An empty foaf:mbox or foaf:homepage resolves to the TTL's own file, which hosts then show.
author() { sed -n "s/^[[:space:]]*Author $1:[[:space:]]*//p" "$work/info.out"; }
[ "$(author Homepage)" = "https://quorvane.example" ] && pass "author homepage https://quorvane.example" \
  || fail "author homepage: '$(author Homepage)'"
[ -z "$(author Email)" ] && pass "no author e-mail" || fail "author e-mail: '$(author Email)'"
grep -q "foaf:mbox" "$bundle/dsp.ttl" && fail "dsp.ttl still has a foaf:mbox" || pass "no foaf:mbox in dsp.ttl"
awk '/Presets:/ { on = 1; next } on && NF { print; exit }' "$work/info.out" | grep -qx "[[:space:]]*Default" \
  && pass "preset Default" || fail "presets: $(grep -A2 'Presets:' "$work/info.out" | tr '\n' ' ')"

# What lv2info doesn't print, from the description it reads: MIDI on the atom input, and the six
# parameters as lv2:Parameters the host may write.
dsp="$bundle/dsp.ttl"
awk '/a lv2:InputPort , atom:AtomPort/,/lv2:symbol/' "$dsp" | grep -q "midi:MidiEvent" \
  && pass "the atom input takes MIDI" || fail "the atom input does not take midi:MidiEvent"
for name in Transient Punch Length Tone Tune Output; do
  grep -A1 "a lv2:Parameter" "$dsp" | grep -qx "	rdfs:label \"$name\" ;" && pass "parameter $name" || fail "no parameter $name"
done
writable=$(awk '/patch:writable/,/;/' "$dsp" | grep -c "plug:" || true)
[ "$writable" -eq 6 ] && pass "six patch:writable parameters" || fail "$writable patch:writable parameters"
exit $failed

#!/usr/bin/env bash
# The standalone app on a real JACK server (jackd's dummy backend, started and stopped here): the
# app, asked for JACK in its settings, registers DOV:out_1 and DOV:out_2; a press on the big circle
# through the window (xdotool on a virtual display) plays the first kick, which a JACK client of
# ours records and compares with the processor's own render.
# Usage: check-jack.sh <standalone app> <dov_jack_recorder>
set -euo pipefail
app="$1"
recorder="$2"
kicks="$(dirname "$app")/DOV Presets"
work=$(mktemp -d)
pids=()
cleanup()
{
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done; exit 1; }

export JACK_DEFAULT_SERVER="dov-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 & pids+=($!)
timeout 20 jack_wait -s "$JACK_DEFAULT_SERVER" -w >/dev/null 2>&1 || fail "jackd did not start"
echo "ok: jackd (dummy backend) is running"

display=":$((100 + RANDOM % 200))"
Xvfb "$display" -screen 0 1024x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & pids+=($!)
for _ in $(seq 1 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# The app asks for JACK through its own settings file, as JUCE's wrapper keeps it.
mkdir -p "$work/home/.config"
cat >"$work/home/.config/DOV.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>
  </VALUE>
</PROPERTIES>
XML
HOME="$work/home" DISPLAY="$display" "$app" >"$work/app.log" 2>&1 & pids+=($!)

"$recorder" "$kicks" 15 >"$work/recorder.log" 2>&1 & recorder_pid=$!; pids+=($recorder_pid)
for _ in $(seq 1 200); do grep -q '^ready' "$work/recorder.log" && break; kill -0 "$recorder_pid" 2>/dev/null || break; sleep 0.1; done
grep -q '^ready' "$work/recorder.log" || fail "the app did not appear on the JACK server"
echo "ok: the app registered DOV:out_1 and DOV:out_2"
jack_lsp -c >"$work/ports.log" 2>&1 || true

# The window, then a press on the circle held for two seconds (a release stops the kick).
id=""
for _ in $(seq 1 100); do
  id=$(DISPLAY="$display" xdotool search --onlyvisible --name '^DOV$' 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break; sleep 0.1
done
[ -n "$id" ] || fail "no window"
sleep 1.5 # first paint
eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
left=$(( (WIDTH - 400) / 2 )); top=$(( HEIGHT - 710 - left ))
DISPLAY="$display" xdotool mousemove --window "$id" $((left + 200)) $((top + 424)) mousedown 1
sleep 2
DISPLAY="$display" xdotool mouseup 1

wait "$recorder_pid" && status=0 || status=$?
cat "$work/recorder.log" | grep -v '^ready' || true
[ "$status" -eq 0 ] || fail "the recording is not the kick"
echo "ok: the click came back from DOV's JACK outputs as the processor renders the kick"

#!/usr/bin/env bash
# DOV's LV2 in jalv (GTK, which embeds the window through suil) on a virtual display and a JACK
# server of its own (jackd's dummy backend), driven by real clicks (xdotool): a larger window size
# chosen in DOV's settings grows jalv's window to fit (DOV asks through ui:resize); jalv with suil
# never shrinks its window again, so a smaller size is reported, not required. Before that,
# + ADD KICKS opens the file chooser from inside the host, and a kick chosen in it (a double-click
# in the chooser's list, which starts in the user's Music folder) lands in the user's kicks.
# Usage: check-jalv.sh <DOV.lv2 bundle> <URI> [folder for a screenshot of DOV at 150 % in jalv]
set -euo pipefail
bundle="$(cd "$1" && pwd)"
uri="$2"
shots="${3:-}"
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
failed=0
fail() { echo "FAIL: $*"; failed=1; }
give_up() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done; exit 1; }

command -v jalv.gtk3 >/dev/null || give_up "jalv.gtk3 is missing (tools/bootstrap.sh installs jalv)"

export JACK_DEFAULT_SERVER="dov-jalv-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 & pids+=($!)
timeout 20 jack_wait -s "$JACK_DEFAULT_SERVER" -w >/dev/null 2>&1 || give_up "jackd did not start"

Xvfb -displayfd 3 -screen 0 1920x1600x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 & pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

mkdir -p "$work/lv2" "$work/home/Music"
cp "$(find "$bundle/DOV Presets" -name '*.wav' | sort | head -1)" "$work/home/Music/Kick From Music.wav"
ln -s "$bundle" "$work/lv2/DOV.lv2"
HOME="$work/home" LV2_PATH="$work/lv2" jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 & jalv=$!
pids+=("$jalv")

# jalv's window is named after the plug-in; "W H" of it.
frame() { xwininfo -root -tree 2>/dev/null | awk '/"DOV": \("jalv/ { split($(NF-1), g, /[x+]/); print g[1], g[2]; exit }'; }
wait_frame()
{
  local want="$1" now=""
  for _ in $(seq 1 40); do now="$(frame)"; [ "$now" = "$want" ] && return 0; sleep 0.25; done
  echo "$now"; return 1
}
wait_frame "400 735" >/dev/null || give_up "jalv showed no 400 x 710 DOV window under its 25-pixel menu bar: $(frame)"
sleep 2  # the first paint

# A click at panel coordinates (400 x 710) in DOV's window, shown at the given scale under the bar.
bar=25
click()
{
  local x y
  x=$(awk -v p="$1" -v s="$3" 'BEGIN { printf "%d", p * s }')
  y=$(awk -v p="$2" -v s="$3" -v b="$bar" 'BEGIN { printf "%d", b + p * s }')
  xdotool mousemove "$x" "$y" sleep 0.2 click 1 sleep 0.6
}
gear=(362 32) close=(365 39)
scale=1

# + ADD KICKS: the kick bar opens the browser, then USER, then the button.
click 200 141 1
click 320 184 1
click 99 512 1
chooser=""
for _ in $(seq 1 20); do
  chooser=$(xdotool search --onlyvisible --name '^Choose kicks' 2>/dev/null | head -1 || true)
  [ -n "$chooser" ] && break
  sleep 0.25
done
if [ -z "$chooser" ]; then
  fail "+ ADD KICKS opened no file chooser"
else
  echo "ok: + ADD KICKS opens the file chooser inside jalv"
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$chooser")"
  xdotool mousemove $((X + 100)) $((Y + 93)) sleep 0.3 click --repeat 2 --delay 80 1  # the list's first row
  added="$work/home/.config/Quorvane/DOV/User Kicks/Kick From Music.wav"
  for _ in $(seq 1 20); do [ -f "$added" ] && break; sleep 0.25; done
  [ -f "$added" ] && echo "ok: the kick chosen there is added to the user's kicks" \
    || fail "the chosen kick was not added: $(find "$work/home/.config" -name '*.wav' 2>/dev/null | tr '\n' ' ')"
fi
click 200 141 1  # closes the browser
# percent, scale, the size button's x, the window's size, whether jalv must follow
for size in "150 1.5 244 600 1065 yes" "200 2 335 800 1420 yes" "75 0.75 62 300 532 no"; do
  read -r percent s x w h required <<<"$size"
  click "${gear[@]}" "$scale"
  click "$x" 220 "$scale"
  want="$w $((h + bar))"
  if got="$(wait_frame "$want")"; then
    echo "ok: $percent %: jalv's window is ${want/ / x }"
  elif [ "$required" = yes ]; then
    fail "$percent %: jalv's window is ${got/ / x }, not ${want/ / x }"
  else
    echo "note: $percent %: jalv keeps its window at ${got/ / x } around DOV's ${w} x ${h}"
  fi
  scale="$s"
  click "${close[@]}" "$scale"
  if [ -n "$shots" ] && [ "$percent" = 150 ]; then
    mkdir -p "$shots"
    xdotool mousemove 1900 1590 sleep 0.5  # no hover highlight in the picture
    id=$(xdotool search --onlyvisible --pid "$jalv" --name '^DOV$' | head -1)
    import -window "$id" "$shots/jalv-150.png" && echo "$shots/jalv-150.png"
  fi
done
exit $failed

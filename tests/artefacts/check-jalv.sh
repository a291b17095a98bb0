#!/usr/bin/env bash
# DOV's LV2 in jalv (GTK, which embeds the window through suil) on a virtual display and a JACK
# server of its own (jackd's dummy backend), driven by real clicks (xdotool): a larger window size
# chosen in DOV's settings grows jalv's window to fit (DOV asks through ui:resize). jalv 1.6 with
# suil 0.10 never shrinks its window again: a smaller size is reported, not required.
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

mkdir -p "$work/lv2" "$work/home"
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

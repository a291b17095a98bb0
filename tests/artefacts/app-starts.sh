#!/usr/bin/env bash
# Starts an installed app the way its menu entry does, on a virtual display of its own with a
# throw-away home, and checks that its window shows and that it opens its first kick from the
# given folder while it starts. With a third argument, it then clicks the gear, HELP and the
# manual link, and checks that the system opener was given that address. The app is stopped
# afterwards in every case, within seconds.
# Usage: app-starts.sh <launcher> <folder of its installed kicks> [manual address]
set -euo pipefail
launcher="$1"
kicks="$2"
manual="${3:-}"
work=$(mktemp -d)
app_pid=""
xvfb_pid=""
stop() {
  [ -n "$app_pid" ] && kill -- -"$app_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  [ -n "$app_pid" ] && kill -9 -- -"$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

# The server picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
[ "$display" != ":" ] || { echo "FAIL: no virtual display"; exit 1; }

# The system opener the app finds first on PATH only writes down what it was asked to open.
mkdir -p "$work/home" "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" HOME="$work/home" DISPLAY="$display" setsid \
  strace -f -e trace=open,openat -o "$work/app.trace" "$launcher" >"$work/app.log" 2>&1 &
app_pid=$!

window=0
opened=0
for _ in $(seq 1 120); do
  [ "$window" = 1 ] || { DISPLAY="$display" xdotool search --onlyvisible --name '^DOV$' >/dev/null 2>&1 && window=1; }
  [ "$opened" = 1 ] || { grep -qF "$kicks/" "$work/app.trace" 2>/dev/null \
                         && grep -F "$kicks/" "$work/app.trace" | grep -q '\.wav"' && opened=1; }
  [ "$window" = 1 ] && [ "$opened" = 1 ] && break
  sleep 0.5
done

failed=0
if [ "$window" = 1 ]; then echo "ok: $launcher shows its window"; else echo "FAIL: no DOV window from $launcher"; failed=1; fi
if [ "$opened" = 1 ]; then
  echo "ok: $launcher opens its first kick from $kicks"
else
  echo "FAIL: $launcher opened nothing in $kicks"; failed=1
fi

if [ -n "$manual" ] && [ "$window" = 1 ]; then
  # Panel coordinates (400 x 710 at 100 %, at the bottom of the window inside its border).
  id=$(DISPLAY="$display" xdotool search --onlyvisible --name '^DOV$' | head -1)
  eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
  left=$(( (WIDTH - 400) / 2 ))
  top=$(( HEIGHT - 710 - left ))
  sleep 1
  for point in 362,32 79,103 140,378; do  # gear, HELP, the manual link
    DISPLAY="$display" xdotool mousemove --window "$id" $((left + ${point%,*})) $((top + ${point#*,})) click 1
    sleep 0.5
  done
  for _ in $(seq 1 20); do [ -s "$work/opened" ] && break; sleep 0.25; done
  if [ "$(cat "$work/opened" 2>/dev/null)" = "$manual" ]; then
    echo "ok: HELP's manual link opens $manual"
  else
    echo "FAIL: HELP's manual link opened \"$(cat "$work/opened" 2>/dev/null)\", not $manual"; failed=1
  fi
fi
[ "$failed" = 0 ] || tail -20 "$work/app.log"
exit $failed

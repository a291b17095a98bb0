#!/usr/bin/env bash
# The app's first window on desktops that ask for a larger scale in ways JUCE doesn't read
# (Xft.dpi in the X resources, GDK_SCALE), each on a virtual display of its own with a throw-away
# home: its width says the size it opened at, and the whole window lies on the screen.
# Usage: check-app-scale.sh <app>
set -euo pipefail
app="$1"
failed=0

# case <screen> <Xft.dpi or -> <GDK_SCALE or -> <stored ui.xml size or -> <expected size in %>
case_()
{
  local screen="$1" dpi="$2" gdk="$3" stored="$4" want="$5" work display app_pid xvfb_pid id
  work=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 & xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  display=":$(head -1 "$work/display")"
  mkdir -p "$work/home/.config/Quorvane/DOV"
  [ "$stored" = - ] || printf '<?xml version="1.0"?>\n<DOV_UI uiScale="%s"/>\n' "$stored" >"$work/home/.config/Quorvane/DOV/ui.xml"
  [ "$dpi" = - ] || DISPLAY="$display" xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s\n' "$dpi")"
  local env=(HOME="$work/home" DISPLAY="$display")
  [ "$gdk" = - ] || env+=(GDK_SCALE="$gdk")
  env "${env[@]}" setsid "$app" >/dev/null 2>&1 & app_pid=$!

  id=""
  for _ in $(seq 1 80); do
    id=$(DISPLAY="$display" xdotool search --onlyvisible --pid "$app_pid" --name '^DOV$' 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.25
  done
  local what="screen $screen, Xft.dpi $dpi, GDK_SCALE $gdk, stored $stored"
  if [ -z "$id" ]; then
    echo "FAIL: $what: no window"; failed=1
  else
    sleep 1.5  # the app keeps its window on the screen once it is shown
    eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
    local sw=${screen%x*} sh=${screen#*x} panel=$(( 400 * want / 100 ))
    # The app's window is the panel plus a one-pixel border each side.
    if [ "$WIDTH" -eq $(( panel + 2 )) ]; then echo "ok: $what: opens at $want %"; else echo "FAIL: $what: $WIDTH wide, not $(( panel + 2 )) ($want %)"; failed=1; fi
    if [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $(( X + WIDTH )) -le "$sw" ] && [ $(( Y + HEIGHT )) -le "$sh" ]; then
      echo "ok: $what: on the screen at $X,$Y"
    else
      echo "FAIL: $what: ${WIDTH}x$HEIGHT at $X,$Y is off the $screen screen"; failed=1
    fi
  fi
  kill -- -"$app_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 -- -"$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

case_ 1920x1600 - - - 100
case_ 1920x1600 144 - - 150
case_ 1920x1600 192 - - 200
case_ 1920x1600 120 - - 100
case_ 1920x1600 - 2 - 200
case_ 1920x1600 192 - 1.0 100    # a size the user chose wins
case_ 1920x1600 - - 1.5 150
case_ 1920x1080 - - 2.0 100      # 200 % and 150 % don't fit with a title bar: the largest that does
case_ 1920x1080 192 - - 100
case_ 2560x1600 - 2 - 200
exit $failed

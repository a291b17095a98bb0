#!/usr/bin/env bash
# Starts the standalone app under a virtual display (Xvfb) and saves screenshots of its window:
# light/dark at 100 %, 75 %, 150 % and 200 %, and each settings page (DISPLAY, VERSION, UPDATES, HELP) in both
# themes at 100 %, with the UPDATES page also shown with a newer version announced; the browser,
# the track key and finding kicks by sound; and what is drawn over the window (over-*: every
# menu, tooltip, the notices and the chooser) at every size in both themes.
#   tools/screenshots.sh [output folder, default build/screenshots] [only the shots matching a pattern]
# The README's images (docs/dov-window.png, docs/dov-window-200.png, docs/track-key.png,
# docs/by-sound.png, docs/copies-and-matching.png, docs/finding-kicks.png) are made from the shots at the end: this
# script is the one way they are made.
# DOV_BUILD_DIR picks the build tree (default build). Expects the app to be built there
# (tools/run.sh or tools/test.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs inside the virtual display: starts the app, waits for its window, clicks, takes the shot.
# Every wait is bounded and every X client runs under a time limit; a shot that cannot be taken
# ends with a message and a non-zero status, never a hang.
take_shot()
{
  local app="$1" png="$2" scale="$3"
  shift 3
  local name id
  name="$(basename "$png" .png)"
  fail() { echo "screenshots: $name: $*" >&2; exit 1; }
  bounded() { timeout 10 "$@"; }

  "$app" >/dev/null 2>&1 & app_pid=$!
  stop()
  {
    kill "$app_pid" 2>/dev/null || return 0
    for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  }
  trap stop EXIT

  # "x y width height" of a mapped top-level window (a child of the root), else nothing.
  geometry()
  {
    bounded xwininfo -id "$1" -children -stats 2>/dev/null | awk '
      /Parent window id:/ { top = ($0 ~ /\(the root window\)/) }
      /Absolute upper-left X:/ { l = $NF } /Absolute upper-left Y:/ { t = $NF }
      /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State:/ { mapped = ($NF == "IsViewable") }
      END { if (top && mapped && l >= 0 && t >= 0 && w > 0 && h > 0) print l, t, w, h }'
  }

  # The app's own window (it carries the app's process id), mapped and unchanged for a second:
  # a window that comes and goes while the app starts is never picked.
  local seen="" same=0 candidate where deadline=$((SECONDS + 40))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$app_pid" 2>/dev/null || fail "the app exited before its window appeared"
    where=""
    for candidate in $(bounded xdotool search --all --onlyvisible --pid "$app_pid" --name '^DOV$' 2>/dev/null); do
      where="$(geometry "$candidate")"
      [ -n "$where" ] && break
    done
    if [ -n "$where" ] && [ "$candidate $where" = "$seen" ]; then
      same=$((same + 1))
      [ "$same" -ge 4 ] && break
    else
      seen="${where:+$candidate $where}"
      same=0
    fi
    sleep 0.25
  done
  [ "$same" -ge 4 ] || fail "the app's window did not appear and settle within 40 s"
  id="$candidate"
  sleep 1.5  # first paint, fonts and textures

  local w h left top px py
  read -r _ _ w h <<<"$where"
  if [ $# -gt 0 ]; then
    # The panel sits at the bottom of the window, inside its border and under the title bar.
    left=$(awk -v w="$w" -v s="$scale" 'BEGIN {printf "%d", (w - int(400 * s + 0.5)) / 2}')
    top=$(awk -v h="$h" -v s="$scale" -v b="$left" 'BEGIN {printf "%d", h - int(710 * s + 0.5) - b}')
    [ "$left" -ge 0 ] && [ "$top" -ge 0 ] || fail "the window ($w x $h) is too small for the panel"
    local rest="" at  # where the pointer waits for the shot (window pixels); none: off the panel
    for point in "$@"; do
      if [ "$point" = wait ]; then sleep 2.5; continue; fi  # the key worker fills in the keys
      if [ "${point#key:}" != "$point" ]; then
        # A key, to the focused window: menus are chosen this way, wherever a scale puts their items.
        bounded xdotool key --clearmodifiers "${point#key:}" || fail "could not press ${point#key:}"
        sleep 0.4
        continue
      fi
      if [ "${point#type:}" != "$point" ]; then
        # Text, typed into the focused field (+ for a space).
        local text="${point#type:}"
        bounded xdotool type --delay 60 "${text//+/ }" || fail "could not type ${point#type:}"
        sleep 0.6
        continue
      fi
      if [ "${point#hover:}" != "$point" ]; then
        # The pointer stays there for the shot, long enough for a tooltip.
        at="${point#hover:}"
        rest="$(awk -v p="${at%,*}" -v s="$scale" -v o="$left" 'BEGIN {printf "%d", o + p * s}'),$(awk -v p="${at#*,}" -v s="$scale" -v o="$top" 'BEGIN {printf "%d", o + p * s}')"
        continue
      fi
      local button=1
      at="$point"
      if [ "${at#r}" != "$at" ]; then button=3; at="${at#r}"; fi  # r<x>,<y>: a right-click
      px=$(awk -v p="${at%,*}" -v s="$scale" -v o="$left" 'BEGIN {printf "%d", o + p * s}')
      py=$(awk -v p="${at#*,}" -v s="$scale" -v o="$top" 'BEGIN {printf "%d", o + p * s}')
      bounded xdotool mousemove --window "$id" "$px" "$py" click "$button" || fail "could not click at $point"
      sleep 0.4
    done
    if [ -z "$rest" ]; then
      bounded xdotool mousemove 0 0 || true  # off the window (it is centred): no hover highlight
      sleep 0.4
    else
      bounded xdotool mousemove --window "$id" "${rest%,*}" "${rest#*,}" || true
      sleep 2  # the tooltip's delay
    fi
  fi

  [ "$(geometry "$id")" = "$where" ] || fail "the window vanished or moved before the shot"
  if [ -n "${DOV_SHOT_SCREEN:-}" ]; then
    # The whole screen: a window of the app's other than its main one (the chooser) is in the shot.
    bounded import -window root "$png" || fail "import could not capture the screen"
  else
    bounded import -window "$id" "$png" || fail "import could not capture the window"
  fi
  [ -s "$png" ] || fail "import wrote nothing"
}

# The script runs itself inside the virtual display for each shot (xvfb-run passes no functions).
if [ "${1:-}" = --inside ]; then
  shift
  set +e +o pipefail  # every step's failure is handled where it happens
  take_shot "$@"
  exit 0
fi

out="${1:-build/screenshots}"
only="${2:-*}"
build="${DOV_BUILD_DIR:-build}"
app="$build/DOV_artefacts/Release/Standalone/DOV"
[ -x "$app" ] || { echo "screenshots: build the app first ($app is missing)" >&2; exit 1; }
app="$(realpath "$app")"
command -v xdotool >/dev/null || { echo "screenshots: xdotool is missing (tools/bootstrap.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Set for one shot: the release the app finds stored, as if announced by an earlier check.
announced=""
# Set for one shot: the Music folder holds a copy of a library kick (music=1); the shot is of
# the whole screen, not only the app's window (whole=1).
music=""
whole=""
# Set for one shot: a user library (kicks in folders) and some starred kicks; stars picks other
# stars (ids with + for a space), tooltips=1 shows tooltips.
library=""
stars=""
kicks="$build/DOV Presets"
lmmskick=/usr/share/lmms/samples/drums/kick01.ogg
[ -f "$lmmskick" ] || { echo "screenshots: $lmmskick is missing (tools/bootstrap.sh installs lmms-common)" >&2; exit 1; }

# shoot NAME SCALE DARK [X,Y ...]
# Each X,Y is a click in the panel's own 400 x 710 coordinates, made in order before the shot;
# "wait" pauses for the background key detection.
shoot()
{
  local name="$1" scale="$2" dark="$3"
  shift 3
  # shellcheck disable=SC2053
  [[ "$name" == $only ]] || return 0
  local home folder
  home="$(mktemp -d)"
  folder="$home/.config/Quorvane/DOV"
  mkdir -p "$folder"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_UI uiScale="%s" uiDarkMode="%s" showTooltips="%s"/>\n' \
    "$scale" "$dark" "${tooltips:-0}" > "$folder/ui.xml"
  if [ -n "$library" ]; then
    local user="$folder/User Kicks"
    mkdir -p "$user/Techno/Hard" "$user/House/Deep" "$user/Breaks"
    cp "$kicks/Techno - Rumble C1.wav" "$user/My Rumble.wav"
    cp "$kicks/Peak Time - Stomp G#1.wav" "$user/Night Stomp.wav"
    # A recording found once in the library (lmms-common's), under a long name.
    cp "$lmmskick" "$user/The Kick We Played Every Saturday Night Until Sunrise.ogg"
    cp "$kicks/Peak Time - Warehouse F1.wav" "$user/Techno/Warehouse.wav"
    cp "$kicks/Peak Time - Anvil A1.wav" "$user/Techno/Hard/Anvil.wav"
    cp "$kicks/Deep House - Velvet F1.wav" "$user/House/Deep/Velvet.wav"
    cp "$kicks/Techno - Rumble C1.wav" "$user/House/Warehouse.wav"  # a name two folders share
    local starred=("Classic House - Jack G1.wav" "Deep House - Suede G1.wav" "Garage - Skip A#1.wav" "Night Stomp.wav")
    [ -n "$stars" ] && read -r -a starred <<<"$stars"
    {
      printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_FAVORITES>'
      for id in "${starred[@]}"; do printf '<Favorite id="%s"/>' "${id//+/ }"; done
      printf '</DOV_FAVORITES>\n'
    } > "$folder/favorites.xml"
  fi
  if [ -n "$announced" ]; then
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_RELEASE latestVersion="%s" updateUrl="https://quorvane.example/download/%s"/>\n' \
      "$announced" "$announced" > "$folder/release.xml"
  fi

  if [ -n "$music" ]; then
    # What the chooser offers: the Music folder it starts in, with a copy of a library kick.
    mkdir -p "$home/Music"
    cp "$lmmskick" "$home/Music/Saturday again.ogg"
  fi
  local status=0
  # The whole shot is bounded too: timeout stops xvfb-run, the X server and the app together.
  HOME="$home" DOV_SHOT_SCREEN="$whole" timeout -k 5 180 xvfb-run -a -s "-screen 0 ${DOV_SCREEN:-1920x1600}x24" \
    "$PWD/tools/screenshots.sh" --inside "$app" "$out/$name.png" "$scale" "$@" || status=$?
  rm -rf "$home"
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 124 ] && echo "screenshots: $name: gave up after 180 s" >&2
    echo "screenshots: no $name.png (exit $status)" >&2
    exit 1
  fi
  rm -rf "$home"
  echo "$out/$name.png"
}

shoot light-100 1.0 0
shoot dark-100 1.0 1
shoot light-75 0.75 0
shoot dark-75 0.75 1
shoot light-150 1.5 0
shoot dark-150 1.5 1
shoot light-200 2.0 0
shoot dark-200 2.0 1

# The settings overlay: the gear, then a tab.
gear=362,32
display=79,67 version=199,67 updates=319,67 help=79,103
for theme in light dark; do
  dark=0; [ "$theme" = dark ] && dark=1
  shoot "settings-display-$theme" 1.0 "$dark" "$gear" "$display"
  shoot "settings-version-$theme" 1.0 "$dark" "$gear" "$version"
  shoot "settings-updates-$theme" 1.0 "$dark" "$gear" "$updates"
  shoot "settings-help-$theme" 1.0 "$dark" "$gear" "$help"
  announced=1.4.0 shoot "settings-updates-announced-$theme" 1.0 "$dark" "$gear" "$updates"
done

# The kick browser: the kick bar opens it, then a tab; a user folder; a removal to confirm.
bar=200,141 all=80,184 favorites=200,184 user=320,184
for theme in light dark; do
  dark=0; [ "$theme" = dark ] && dark=1
  library=1 shoot "browser-all-$theme" 1.0 "$dark" "$bar" wait "$all"
  library=1 shoot "browser-favorites-$theme" 1.0 "$dark" "$bar" "$favorites" wait
  library=1 shoot "browser-user-$theme" 1.0 "$dark" "$bar" "$user" wait
  library=1 shoot "browser-user-folder-$theme" 1.0 "$dark" "$bar" "$user" 200,246 wait
  library=1 shoot "browser-remove-$theme" 1.0 "$dark" "$bar" "$user" 284,336
done

keyreadout=r310,141
for theme in light dark; do
  dark=0; [ "$theme" = dark ] && dark=1
  shoot "trackkey-menu-$theme" 1.0 "$dark" wait "$keyreadout"
  shoot "trackkey-set-$theme" 1.0 "$dark" wait "$keyreadout" 140,341  # G
  shoot "trackkey-browser-$theme" 1.0 "$dark" wait "$keyreadout" 140,341 "$bar" wait
  shoot "trackkey-menu-$theme-75" 0.75 "$dark" wait "$keyreadout"
  shoot "trackkey-set-$theme-75" 0.75 "$dark" wait "$keyreadout" 140,341
  shoot "settings-version-$theme-75" 0.75 "$dark" "$gear" "$version"
done

# Finding kicks by sound: "Kicks like this" from a row's menu (chosen with the keys, as the
# menu's items sit elsewhere at each scale); only the kicks in the track's key; copies of one
# recording starred side by side, the pointer on one's mark; the SOUND page's switch turned on.
like=(wait "$bar" r200,306 key:Down key:Return wait)
copies="Classic+House+-+Jack+G1.wav Peak+Time+-+Stomp+G#1.wav Techno+-+Rumble+C1.wav My+Rumble.wav Night+Stomp.wav"
sound=199,103 matchon=109,218
for theme in light dark; do
  dark=0; [ "$theme" = dark ] && dark=1
  shoot "browser-like-$theme" 1.0 "$dark" "${like[@]}"
  shoot "browser-like-$theme-75" 0.75 "$dark" "${like[@]}"
  shoot "browser-inkey-$theme" 1.0 "$dark" wait "$keyreadout" 140,341 "$bar" 200,246 wait
  shoot "browser-inkey-$theme-75" 0.75 "$dark" wait "$keyreadout" 140,341 "$bar" 200,246 wait
  library=1 stars="$copies" tooltips=1 shoot "browser-copies-$theme" 1.0 "$dark" "$bar" "$favorites" wait hover:286,366
  library=1 stars="$copies" tooltips=1 shoot "browser-copies-$theme-75" 0.75 "$dark" "$bar" "$favorites" wait hover:286,366
  shoot "settings-sound-$theme" 1.0 "$dark" "$gear" "$sound" "$matchon"
  shoot "settings-sound-$theme-75" 0.75 "$dark" "$gear" "$sound" "$matchon"
done

# Finding a kick fast: the search field (two kicks of one name show their folders), the sort
# menu, the like-list's scope menu; at 100 and 200 %.
search=110,216 sortbutton=325,216 scope=289,246
for theme in light dark; do
  dark=0; [ "$theme" = dark ] && dark=1
  for scale in 1.0 2.0; do
    tag="$theme"; [ "$scale" = 2.0 ] && tag="$theme-200"
    library=1 tooltips=1 shoot "browser-search-$tag" "$scale" "$dark" "$bar" wait "$search" type:warehouse wait hover:60,306
    library=1 shoot "browser-sort-$tag" "$scale" "$dark" "$bar" wait "$sortbutton"
    shoot "browser-scope-$tag" "$scale" "$dark" "${like[@]}" "$scope"
    library=1 shoot "browser-folder-$tag" "$scale" "$dark" "$bar" "$user" 200,306 wait  # Techno: its way back names it
    tooltips=1 shoot "kickbar-matched-$tag" "$scale" "$dark" wait "$gear" "$sound" "$matchon" "$gear" wait hover:200,141
  done
done

# What is drawn over the window, at every size in both themes: the menus (a browser row's, the
# kick name's, the track key's), tooltips (a short one, BACK's, a long one), notices (the
# longest an import makes, with a copy's long name; "Nothing added") and the chooser.
# The rows start under the search row.
backrow=150,246 techno=200,306 undo=62,32 tune=200,564 addkicks=130,513
for theme in light dark; do
  dark=0; [ "$theme" = dark ] && dark=1
  for scale in 0.75 1.0 1.5 2.0; do
    pct=$(awk -v s="$scale" 'BEGIN {printf "%d", s * 100}')
    library=1 shoot "over-rowmenu-$theme-$pct" "$scale" "$dark" "$bar" r150,246
    shoot "over-namemenu-$theme-$pct" "$scale" "$dark" r200,141
    shoot "over-keymenu-$theme-$pct" "$scale" "$dark" wait "$keyreadout"
    tooltips=1 shoot "over-tip-undo-$theme-$pct" "$scale" "$dark" hover:"$undo"
    library=1 tooltips=1 shoot "over-tip-back-$theme-$pct" "$scale" "$dark" "$bar" "$user" "$techno" hover:"$backrow"
    tooltips=1 shoot "over-tip-tune-$theme-$pct" "$scale" "$dark" hover:"$tune"
    # The chooser opens centred on the panel: its first row, then its Open button.
    library=1 music=1 shoot "over-notice-copy-$theme-$pct" "$scale" "$dark" "$bar" "$user" wait wait "$addkicks" 100,199 446,580
    library=1 music=1 whole=1 shoot "over-chooser-$theme-$pct" "$scale" "$dark" "$bar" "$user" "$addkicks"
  done
done

# The README's images, made from this run's shots whenever the shots they need were taken.
readme_image()
{
  local target="$1"
  shift
  for shot in "$@"; do [ -f "$out/$shot.png" ] || return 0; done
  local files=()
  for shot in "$@"; do files+=("$out/$shot.png"); done
  # Side by side on the window's own background, as the shots are.
  convert "${files[@]}" -background '#202020' -gravity north +append -strip "docs/$target"
  echo "docs/$target"
}
readme_image dov-window.png light-100 dark-100
readme_image dov-window-200.png light-200
readme_image track-key.png trackkey-menu-light trackkey-browser-dark
readme_image by-sound.png browser-like-light browser-inkey-dark
readme_image copies-and-matching.png browser-copies-dark settings-sound-light
readme_image finding-kicks.png browser-search-light browser-sort-dark

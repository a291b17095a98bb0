#!/usr/bin/env bash
# Starts the standalone app under a virtual display (Xvfb) and saves screenshots of its window:
# light/dark at 100 % and 75 %, and each settings page (DISPLAY, VERSION, UPDATES, HELP) in both
# themes at 100 %, with the UPDATES page also shown with a newer version announced.
#   tools/screenshots.sh [output folder, default build/screenshots] [only the shots matching a pattern]
# DOV_BUILD_DIR picks the build tree (default build). Expects the app to be built there
# (tools/run.sh or tools/test.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-build/screenshots}"
only="${2:-*}"
build="${DOV_BUILD_DIR:-build}"
app="$build/DOV_artefacts/Release/Standalone/DOV"
[ -x "$app" ] || { echo "screenshots: build the app first ($app is missing)" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "screenshots: xdotool is missing (tools/bootstrap.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Set for one shot: the release the app finds stored, as if announced by an earlier check.
announced=""
# Set for one shot: a user library (kicks in folders) and some starred kicks.
library=""
kicks="$build/DOV Presets"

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
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_UI uiScale="%s" uiDarkMode="%s" showTooltips="0"/>\n' \
    "$scale" "$dark" > "$folder/ui.xml"
  if [ -n "$library" ]; then
    local user="$folder/User Kicks"
    mkdir -p "$user/Techno/Hard" "$user/House/Deep" "$user/Breaks"
    cp "$kicks/BD12_Rumble.wav" "$user/My Rumble.wav"
    cp "$kicks/Dark Oneshot.wav" "$user/Night Stomp.wav"
    cp "$kicks/Hard__Kick 11.wav" "$user/Techno/Warehouse.wav"
    cp "$kicks/Industrial_Kick-F2.wav" "$user/Techno/Hard/Anvil.wav"
    cp "$kicks/HouseKick_Round-G1.wav" "$user/House/Deep/Velvet.wav"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_FAVORITES><Favorite id="Bass-Drum_09.wav"/><Favorite id="K7.wav"/><Favorite id="Dark Oneshot.wav"/><Favorite id="Night Stomp.wav"/></DOV_FAVORITES>\n' \
      > "$folder/favorites.xml"
  fi
  if [ -n "$announced" ]; then
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_RELEASE latestVersion="%s" updateUrl="https://quorvane.example/download/%s"/>\n' \
      "$announced" "$announced" > "$folder/release.xml"
  fi

  HOME="$home" xvfb-run -a -s "-screen 0 800x900x24" bash -c '
    app="$1" png="$2" scale="$3"; shift 3
    "$app" & pid=$!
    for _ in $(seq 1 100); do
      id=$(xwininfo -root -tree 2>/dev/null | awk "/\"DOV\"/ {print \$1; exit}")
      [ -n "$id" ] && break
      sleep 0.1
    done
    sleep 1.5  # first paint, fonts and textures
    if [ -z "$id" ]; then echo "screenshots: the DOV window did not appear" >&2; kill $pid; exit 1; fi
    if [ $# -gt 0 ]; then
      # The panel sits at the bottom of the window, inside its border and under the title bar.
      read -r w h < <(xwininfo -id "$id" | awk "/Width:/ {w=\$2} /Height:/ {h=\$2} END {print w, h}")
      left=$(awk -v w="$w" -v s="$scale" "BEGIN {printf \"%d\", (w - int(400 * s + 0.5)) / 2}")
      top=$(awk -v h="$h" -v s="$scale" -v b="$left" "BEGIN {printf \"%d\", h - int(710 * s + 0.5) - b}")
      for point in "$@"; do
        if [ "$point" = wait ]; then sleep 2.5; continue; fi  # the key worker fills in the keys
        x=$(awk -v p="${point%,*}" -v s="$scale" -v o="$left" "BEGIN {printf \"%d\", o + p * s}")
        y=$(awk -v p="${point#*,}" -v s="$scale" -v o="$top" "BEGIN {printf \"%d\", o + p * s}")
        xdotool mousemove --window "$id" "$x" "$y" click 1
        sleep 0.4
      done
      xdotool mousemove 799 899  # no hover highlight in the picture
      sleep 0.4
    fi
    import -window "$id" "$png"
    kill $pid; wait $pid 2>/dev/null || true
  ' _ "$PWD/$app" "$out/$name.png" "$scale" "$@"
  rm -rf "$home"
  echo "$out/$name.png"
}

shoot light-100 1.0 0
shoot dark-100 1.0 1
shoot light-75 0.75 0
shoot dark-75 0.75 1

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
  library=1 shoot "browser-remove-$theme" 1.0 "$dark" "$bar" "$user" 284,306
done

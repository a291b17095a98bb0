#!/usr/bin/env bash
# Starts the standalone app under a virtual display (Xvfb) in each theme and size and saves a
# screenshot of its window for each: light/dark at 100 % and 75 %.
#   tools/screenshots.sh [output folder, default build/screenshots]
# Expects the app to be built (tools/run.sh or tools/test.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-build/screenshots}"
app="build/DOV_artefacts/Release/Standalone/DOV"
[ -x "$app" ] || { echo "screenshots: build the app first ($app is missing)" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"

shoot() # name scale dark
{
  local name="$1" scale="$2" dark="$3"
  local home
  home="$(mktemp -d)"
  mkdir -p "$home/.config/Quorvane/DOV"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<DOV_UI uiScale="%s" uiDarkMode="%s" showTooltips="0"/>\n' \
    "$scale" "$dark" > "$home/.config/Quorvane/DOV/ui.xml"

  HOME="$home" xvfb-run -a -s "-screen 0 800x900x24" bash -c '
    "$1" & pid=$!
    for _ in $(seq 1 100); do
      id=$(xwininfo -root -tree 2>/dev/null | awk "/\"DOV\"/ {print \$1; exit}")
      [ -n "$id" ] && break
      sleep 0.1
    done
    sleep 1.5  # first paint, fonts and textures
    if [ -z "$id" ]; then echo "screenshots: the DOV window did not appear" >&2; kill $pid; exit 1; fi
    import -window "$id" "$2"
    kill $pid; wait $pid 2>/dev/null || true
  ' _ "$PWD/$app" "$out/$name.png"
  rm -rf "$home"
  echo "$out/$name.png"
}

shoot light-100 1.0 0
shoot dark-100 1.0 1
shoot light-75 0.75 0
shoot dark-75 0.75 1

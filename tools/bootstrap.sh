#!/usr/bin/env bash
# Installs every system package DOV's build, tests and CI need. Idempotent and quiet when
# everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  juce-modules-source
  libasound2-dev libcurl4-gnutls-dev libflac-dev libvorbis-dev libogg-dev
  libfreetype-dev libfontconfig1-dev libgl-dev libgtk-3-dev libjpeg-dev libpng-dev
  libwebkit2gtk-4.0-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
  libxcursor-dev zlib1g-dev
  nlohmann-json3-dev libebur128-dev libsqlite3-dev sqlite3 libsqlitecpp-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev ccache
  xvfb xauth x11-utils xdotool imagemagick strace lilv-utils jalv jackd2 libjack-jackd2-dev
  pandoc weasyprint poppler-utils fontconfig fonts-dejavu-core dpkg-dev lintian
  # Recorded kicks for development and evaluation (tools/devset.sh)
  lmms-common fluidsynth fluid-soundfont-gm timgm6mb-soundfont musescore-general-soundfont
  hydrogen-drumkits hydrogen-data
  # The peer pitch tracker kick-eval's key measure runs beside (test-only)
  libaubio-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm fetches the fonts when configuring. Any working npm will do: a machine that already has
# Node.js (whose package ships its own npm) must not get Debian's npm, which conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

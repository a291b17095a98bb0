#!/usr/bin/env bash
# Draws docs/factory-kicks.png, the contact sheet of the installed kicks, from the files a build
# synthesised: a spectrogram, the waveform and the display name of each kick.
#   tools/contact-sheet.sh [build folder]     (default: build; DOV_BUILD_DIR also works)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-${DOV_BUILD_DIR:-build}}"
cmake --build "$build" --target dov_factory_kicks dov_kicksheet >/dev/null
"$build/tools/kickgen/dov_kicksheet" "$build/DOV Presets" "$build/factory-kicks.txt" docs/factory-kicks.png
echo docs/factory-kicks.png

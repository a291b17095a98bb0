#!/usr/bin/env bash
# Makes the development set of recorded kicks from Debian's packages (installed by the bootstrap):
#   OUT/lmms/kicks   lmms-common's kick and bass-drum samples
#   OUT/lmms/other   its other drums (not kicks)
#   OUT/gm-<font>/<kit>/n35_v040.wav ...  notes 35 and 36 of every drum kit of the General MIDI
#                    soundfonts, rendered by fluidsynth at four velocities
#   OUT/hydrogen     hydrogen-drumkits' kick samples (<kit>__<file>), recorded kits of many makers
# Usage: tools/devset.sh [OUT]   (default build/devset; made anew each time)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/devset}
rm -rf "$out"
mkdir -p "$out/lmms/kicks" "$out/lmms/other"

for f in /usr/share/lmms/samples/drums/*; do
  case "$(basename "$f")" in
    kick*|bassdrum*) cp "$f" "$out/lmms/kicks/" ;;
    *) cp "$f" "$out/lmms/other/" ;;
  esac
done

for font in /usr/share/sounds/sf2/FluidR3_GM.sf2 /usr/share/sounds/sf2/TimGM6mb.sf2 \
            /usr/share/sounds/sf3/MuseScore_General_Full.sf3; do
  name=$(basename "$font"); name=${name%.*}
  python3 tools/devset/render.py "$font" "$out/gm-${name%%_*}"
done

# The kicks of Hydrogen's drum kits: every sample named as a kick or bass drum.
mkdir -p "$out/hydrogen"
find /usr/share/hydrogen/data/drumkits -type f \( -iname '*kick*' -o -iname '*bd*' -o -iname 'bassdrum*' \) \
    \( -iname '*.wav' -o -iname '*.flac' -o -iname '*.ogg' -o -iname '*.aif' -o -iname '*.aiff' \) -print0 |
  while IFS= read -r -d '' f; do
    rel=${f#/usr/share/hydrogen/data/drumkits/}
    name=${rel//\//__}
    cp "$f" "$out/hydrogen/${name// /_}"
  done

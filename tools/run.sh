#!/usr/bin/env bash
# Builds DOV (standalone app and VST3, with the installed kicks beside them) and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target DOV_Standalone DOV_VST3

app="build/DOV_artefacts/Release/Standalone/DOV"
echo "Built: $app and build/DOV_artefacts/Release/VST3/DOV.vst3"

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting DOV under a virtual X display (Xvfb). Stop it with Ctrl+C."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" "$@"
fi
exec "$app" "$@"

#!/usr/bin/env bash
# Builds DOV and every test, then runs the whole suite. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
# The window tests need a display: one virtual display (Xvfb) for the whole run when there is none,
# large enough for the window at 200 %.
with_display=()
[ -z "${DISPLAY:-}" ] && with_display=(xvfb-run -a -s "-screen 0 1920x1600x24 -noreset")
"${with_display[@]}" ctest --test-dir build --output-on-failure -j2 --timeout 900

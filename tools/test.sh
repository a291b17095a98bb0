#!/usr/bin/env bash
# Builds DOV and every test, then runs the whole suite. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2 --timeout 900

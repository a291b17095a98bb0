#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (the VST3 bundle the
# host tests load included), then the concurrency tests under ThreadSanitizer. Any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DDOV_BUILD_BENCH=OFF)
# Reuse the kicks the normal build synthesised (tools/test.sh runs first in CI).
if [ -f "build/factory-kicks.txt" ]; then
  common+=("-DDOV_PREBUILT_KICKS=$PWD/build/DOV Presets")
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan "${common[@]}" -DDOV_SANITIZE=address,undefined >/dev/null
cmake --build build-asan --target dov_tests dov_rt_tests dov_host_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
DOV_SOAK_SECONDS=${DOV_SANITIZED_SOAK_SECONDS:-20} ctest --test-dir build-asan --output-on-failure -j2 --timeout 900
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== ThreadSanitizer"
cmake -S . -B build-tsan "${common[@]}" -DDOV_SANITIZE=thread >/dev/null
cmake --build build-tsan --target dov_tests dov_rt_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
build-tsan/tests/dov_tests --gtest_filter='Concurrency*:KeyCache*:FavoritesStore*:State*:Undo*'
build-tsan/tests/dov_rt_tests --gtest_filter='RealtimeFixture.Concurrent*:RealtimeFixture.Busy*'

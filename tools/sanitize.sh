#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (the VST3 bundle the
# host tests load included), then the concurrency tests under ThreadSanitizer. Any report fails.
# The ASan build is clang's and is shared with the fuzzers (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh
source tools/sanitized-builds.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_asan_build
cmake --build build-fuzz --target dov_tests dov_gui_tests dov_rt_tests dov_host_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
with_display=()
[ -z "${DISPLAY:-}" ] && with_display=(xvfb-run -a -s "-screen 0 1920x1600x24 -noreset")
DOV_SOAK_SECONDS=${DOV_SANITIZED_SOAK_SECONDS:-20} "${with_display[@]}" ctest --test-dir build-fuzz --output-on-failure -j2 --timeout 900
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== ThreadSanitizer"
configure_tsan_build
cmake --build build-tsan --target dov_threaded_tests dov_rt_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
build-tsan/tests/dov_threaded_tests --gtest_filter='Concurrency*:AnalysisService*:Broadcaster*:FavoritesStore*:State*:Undo*:ReleaseInfo*:ServerFixture*'
build-tsan/tests/dov_rt_tests --gtest_filter='RealtimeFixture.Concurrent*:RealtimeFixture.Busy*'

# Shared by tools/sanitize.sh and tools/fuzz.sh: how the instrumented builds are configured.
# (Sourced, not run.)

# Optimised, with JUCE's assertions and leak detector on (any assertion aborts the test).
sanitized_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                  -DDOV_BUILD_BENCH=OFF -DDOV_JUCE_CHECKS=ON)
# Reuse the kicks the normal build synthesised (tools/test.sh runs first in CI).
if [ -f "build/factory-kicks.txt" ]; then
  sanitized_common+=("-DDOV_PREBUILT_KICKS=$PWD/build/DOV Presets")
fi

# ASan + UBSan with fuzzer instrumentation: the sanitized test suite and the fuzzers share it.
configure_asan_build() {
  cmake -S . -B build-fuzz "${sanitized_common[@]}" -DDOV_FUZZ=ON -DDOV_BUILD_TESTS=ON >/dev/null
}

configure_tsan_build() {
  cmake -S . -B build-tsan "${sanitized_common[@]}" -DDOV_SANITIZE=thread >/dev/null
}

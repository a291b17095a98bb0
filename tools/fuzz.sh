#!/usr/bin/env bash
# Builds the libFuzzer targets (in the clang ASan build that tools/sanitize.sh also uses) and
# runs each for a bounded time from its seed corpus (tests/fuzz/corpus/<target>). New inputs go
# to build-fuzz/corpus, never into the repository; a crash leaves its input in
# build-fuzz/findings and fails the run; so does a slow input (timeout) or one that exhausts memory. The mutation seed is fixed (DOV_FUZZ_SEED, default 1)
# so that runs are repeatable.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh

seconds=${DOV_FUZZ_SECONDS:-60}
targets=(state ui_xml favorites_xml keycache_xml load_sample display_name)

source tools/sanitized-builds.sh
configure_asan_build
cmake --build build-fuzz --target "${targets[@]/#/dov_fuzz_}"

rm -rf build-fuzz/findings && mkdir -p build-fuzz/findings
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  echo "== fuzzing $t for ${seconds}s"
  status=0
  build-fuzz/tests/fuzz/dov_fuzz_$t "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -seed="${DOV_FUZZ_SEED:-1}" \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-" >"build-fuzz/$t.log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "build-fuzz/$t.log" || true
  if [ "$status" -ne 0 ] || ls build-fuzz/findings/"$t"-crash-* build-fuzz/findings/"$t"-leak-* build-fuzz/findings/"$t"-oom-* >/dev/null 2>&1; then
    tail -n 60 "build-fuzz/$t.log"
    echo "fuzz: $t failed (exit $status); inputs:" build-fuzz/findings/"$t"-* 2>/dev/null || true
    exit 1
  fi
done

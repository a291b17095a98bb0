#!/usr/bin/env bash
# Builds the libFuzzer targets (in the clang ASan build that tools/sanitize.sh also uses) and runs
# them from their committed seed corpus (tests/fuzz/corpus/<target>).
#
#   tools/fuzz.sh                     CI: a fixed seed and a fixed number of runs per target, so the
#                                     verdict is the same on a quiet machine and a busy one.
#   tools/fuzz.sh --explore [seconds] By hand: each target for a bounded time (default 600 s) with a
#                                     fresh seed, growing build-fuzz/corpus/<target> between runs.
#                                     This is what finds new faults; copy each finding into
#                                     tests/fuzz/regressions/<target>/ so the normal suite replays it.
#
# A crash leaves its input in build-fuzz/findings and fails the run; so does a slow input (timeout)
# or one that exhausts memory. Inputs found in CI mode go to a scratch folder that is emptied first.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=ci
if [ "${1:-}" = "--explore" ]; then
  mode=explore
  seconds=${2:-600}
fi

targets=(state ui_xml favorites_xml keycache_xml load_sample display_name release_reply analysis_db)

# Runs per target in CI: 30 to 60 s each on a quiet machine of this kind, the same verdict
# however long a busy machine takes.
declare -A ci_runs=(
  [state]=25000 [ui_xml]=25000 [favorites_xml]=2000 [keycache_xml]=12000
  [load_sample]=35000 [display_name]=700000 [release_reply]=550000 [analysis_db]=4000
)
default_runs=20000

tools/bootstrap.sh
source tools/sanitized-builds.sh
configure_asan_build
cmake --build build-fuzz --target "${targets[@]/#/dov_fuzz_}"

rm -rf build-fuzz/findings && mkdir -p build-fuzz/findings

# One target's run; its verdict is its exit status, its report goes to build-fuzz/<target>.report.
fuzz_one() {
  local t=$1 work budget started status=0
  if [ "$mode" = ci ]; then
    work="build-fuzz/ci-corpus/$t"
    rm -rf "$work"
    budget=(-runs="${ci_runs[$t]:-$default_runs}" -seed="${DOV_FUZZ_SEED:-1}")
  else
    work="build-fuzz/corpus/$t"
    budget=(-max_total_time="$seconds" -seed=0)
  fi
  mkdir -p "$work"
  started=$(date +%s)
  build-fuzz/tests/fuzz/dov_fuzz_$t "$work" "tests/fuzz/corpus/$t" "${budget[@]}" \
      -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-" >"build-fuzz/$t.log" 2>&1 || status=$?
  {
    echo "== fuzzing $t: ${budget[*]}"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "build-fuzz/$t.log" || true
    echo "   $t took $(( $(date +%s) - started )) s"
  } >"build-fuzz/$t.report"
  if [ "$status" -ne 0 ] || ls build-fuzz/findings/"$t"-crash-* build-fuzz/findings/"$t"-leak-* \
       build-fuzz/findings/"$t"-oom-* build-fuzz/findings/"$t"-timeout-* >/dev/null 2>&1; then
    return 1
  fi
}

# Each target runs single-threaded with a fixed budget, so two at a time (one per core) gives
# the same verdicts in about half the time.
failed=()
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pair=("${targets[@]:i:2}")
  pids=()
  for t in "${pair[@]}"; do
    fuzz_one "$t" & pids+=($!)
  done
  for j in "${!pair[@]}"; do
    t=${pair[$j]}
    status=0
    wait "${pids[$j]}" || status=$?
    cat "build-fuzz/$t.report"
    if [ "$status" -ne 0 ]; then
      tail -n 60 "build-fuzz/$t.log"
      echo "fuzz: $t failed; inputs:" build-fuzz/findings/"$t"-* 2>/dev/null || true
      failed+=("$t")
    fi
  done
  [ "$mode" = ci ] && [ ${#failed[@]} -gt 0 ] && exit 1
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: found faults in ${failed[*]}"; exit 1; }

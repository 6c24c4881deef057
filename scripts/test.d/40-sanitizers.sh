#!/usr/bin/env bash
# Sanitizers and fuzzing: every native test (host kit included) under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang; test preset asan), then the libFuzzer
# target for the drawing and colour code for a bounded time (preset fuzz) on a fresh corpus
# seeded from tests/fuzz/corpus. CORVANTILE_FUZZ_SECONDS (default 60) and CORVANTILE_FUZZ_SEED
# (default 1) change the run; a failing input is saved under build/fuzz/run/artifacts/.
# packages: clang libclang-rt-14-dev llvm libgtest-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
status=0

if configure_and_build asan; then
  run_ctest asan || status=1
else
  record 0 1
  status=1
fi

seconds=${CORVANTILE_FUZZ_SECONDS:-60}
seed=${CORVANTILE_FUZZ_SEED:-1}
fuzzer=build/fuzz/tests/fuzz/lag_trace_fuzz
run=build/fuzz/run
if configure_and_build fuzz; then
  step "fuzz lag_trace_fuzz for $seconds s (seed $seed)"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  # The first directory collects what the run finds; the committed seeds are only read.
  if "$fuzzer" -seed="$seed" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$run/artifacts/" "$run/corpus" tests/fuzz/corpus \
      >"$run/log" 2>&1; then
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
      "$run/log" || true
    echo "fuzz: no failure in $seconds s (seed $seed; log $run/log)"
    record 1 0
  else
    tail -n 40 "$run/log"
    echo "fuzz: FAILED (seed $seed; log $run/log)"
    for crash in "$run"/artifacts/*; do
      [[ -e "$crash" ]] && echo "  reproduce: $fuzzer $crash"
    done
    record 0 1
    status=1
  fi
else
  record 0 1
  status=1
fi
exit $status

#!/usr/bin/env bash
# Sanitizers and fuzzing: every native test (host kit included) under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang; test preset asan), then each libFuzzer target for a bounded
# time (preset fuzz) on a fresh corpus seeded from its committed one: lag_trace_fuzz (the drawing
# and colour code, tests/fuzz/corpus) and check_protocol_fuzz (what a module under test writes
# to the validator, tests/fuzz/protocol-corpus). CORVANTILE_FUZZ_SECONDS (default 60, the
# protocol target half of it) and CORVANTILE_FUZZ_SEED (default 1) change the run; a failing
# input is saved under build/fuzz/run-<target>/artifacts/. The PipeWire tests (label pipewire)
# run in 52-pipewire.sh, which installs the daemon.
# packages: clang libclang-rt-14-dev llvm libgtest-dev libcli11-dev nlohmann-json3-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
status=0

if configure_and_build asan; then
  run_ctest asan -LE pipewire || status=1
else
  record 0 1
  status=1
fi

seconds=${CORVANTILE_FUZZ_SECONDS:-60}
seed=${CORVANTILE_FUZZ_SEED:-1}
# fuzz TARGET SECONDS CORPUS: one bounded run, recorded as one result.
fuzz() {
  local target=$1 time=$2 corpus=$3
  local fuzzer=build/fuzz/tests/fuzz/$target run=build/fuzz/run-$target
  step "fuzz $target for $time s (seed $seed)"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  # The first directory collects what the run finds; the committed seeds are only read.
  if "$fuzzer" -seed="$seed" -max_total_time="$time" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$run/artifacts/" "$run/corpus" "$corpus" \
      >"$run/log" 2>&1; then
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
      "$run/log" || true
    echo "fuzz $target: no failure in $time s (seed $seed; log $run/log)"
    record 1 0
  else
    tail -n 40 "$run/log"
    echo "fuzz $target: FAILED (seed $seed; log $run/log)"
    for crash in "$run"/artifacts/*; do
      [[ -e "$crash" ]] && echo "  reproduce: $fuzzer $crash"
    done
    record 0 1
    status=1
  fi
}
if configure_and_build fuzz; then
  fuzz lag_trace_fuzz "$seconds" tests/fuzz/corpus
  fuzz check_protocol_fuzz $(((seconds + 1) / 2)) tests/fuzz/protocol-corpus
else
  record 0 1
  status=1
fi
exit $status

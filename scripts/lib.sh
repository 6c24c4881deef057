# Shared helpers for the scripts in scripts/ and scripts/test.d/. Sourced, not run.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
TALLY=${TALLY:-$ROOT/build/test-tally}

step() { printf '\n==> %s\n' "$*"; }

# configure_and_build PRESET: configure once, then build.
configure_and_build() {
  local preset=$1
  step "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
}

# run_ctest PRESET [ctest args...]: runs the preset's tests and adds their counts to the tally.
run_ctest() {
  local preset=$1; shift
  step "test $preset"
  local log status=0
  log=$(mktemp)
  ctest --preset "$preset" -j "$JOBS" "$@" 2>&1 | tee "$log" || status=$?
  local line passed=0 failed=0 total
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -n "$line" ]]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((total - failed))
  elif [[ $status -eq 0 ]]; then
    echo "ctest for $preset ran no test" >&2
    status=1
  fi
  rm -f "$log"
  record "$passed" "$failed"
  return "$status"
}

# record PASSED FAILED: adds a stage's own counts (for checks not run through ctest).
record() { echo "$1 $2" >>"$TALLY"; }

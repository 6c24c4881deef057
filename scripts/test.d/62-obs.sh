#!/usr/bin/env bash
# The OBS source in OBS's core: the native preset's tests labelled obs, which run libobs headless
# (tests/obs/obs_harness) under Xvfb with Mesa's software renderer and the built plug-in, and hold
# what the source draws to render's frames; one run under valgrind.
# packages: libobs-dev xvfb libgl1-mesa-dri libegl-mesa0 valgrind libx11-dev libsndfile1-dev libpng-dev pkg-config libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
step "build native: the OBS source"
if ! cmake --preset native >/dev/null ||
  ! cmake --build --preset native -j "$JOBS" --target obs-corvantile obs_harness obs_source_test corvantile-host; then
  record 0 1
  exit 1
fi
run_ctest native -L obs

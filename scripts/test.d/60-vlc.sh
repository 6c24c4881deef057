#!/usr/bin/env bash
# The VLC module in VLC itself: the native preset's tests labelled vlc, which play generated
# audio through the built plug-in headless (dummy sound output, pictures through the yuv output)
# as the user nobody, since VLC refuses root. The picture clock's unit test runs with the core
# tests.
# packages: vlc-bin vlc-plugin-base libvlccore-dev libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpng-dev pkg-config libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
step "build native: the VLC module"
if ! cmake --preset native >/dev/null ||
  ! cmake --build --preset native -j "$JOBS" --target corvantile_plugin vlc_e2e_test vlc_faults_test; then
  record 0 1
  exit 1
fi
run_ctest native -L vlc

#!/usr/bin/env bash
# The Audacious plug-in (label audacious): inside libaudcore, from a test folder laid out like an
# installation, frames held to the module's for each block (stereo, mono, 6 channels, 44.1 and
# 48 kHz, silence, settings changed while playing, each bad module and the recovery); then
# Audacious itself with its Qt interface under Xvfb, its widget read back from the screen and its
# module changed while it plays. Fails, never skips, when the plug-in was not built. The scaling
# rule's unit test runs with the core tests.
# packages: audacious audacious-plugins audacious-dev qtbase5-dev xvfb libsndfile1-dev libpng-dev pkg-config libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
step "build native: the Audacious plug-in and its tests"
if ! cmake --preset native >/dev/null ||
  ! cmake --build --preset native -j "$JOBS" --target corvantile_audacious \
    corvantile_audacious_installed audacious_frames_test audacious_widget_test; then
  echo "the Audacious plug-in or its tests were not built: the native preset builds them where" \
    "pkg-config finds audacious and Qt 5's widgets (Debian: audacious-dev qtbase5-dev)" >&2
  record 0 1
  exit 1
fi
run_ctest native -L audacious

#!/usr/bin/env bash
# The module and its tests on x86-64 (optimised, unoptimised, -march=native) and 32-bit x86.
# VLC's own tests (label vlc) are left to 60-vlc.sh, the GStreamer element's (label gstreamer)
# to 55-gstreamer.sh, Audacious's (label audacious) to 62-audacious.sh, the OBS source's (label
# obs) to 62-obs.sh, the PipeWire capture's (label pipewire) to 52-pipewire.sh.
# packages: libgtest-dev libbenchmark-dev g++-multilib libgtest-dev:i386 libcli11-dev nlohmann-json3-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
status=0
for preset in native native-o0 native-march i686; do
  if configure_and_build "$preset"; then
    run_ctest "$preset" -LE 'vlc|gstreamer|audacious|obs|pipewire' || status=1
  else
    record 0 1
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# The GStreamer element, build/native/gstreamer/libgstcorvantile.so, through real pipelines
# (the native preset's tests labelled gstreamer): frames against render's, caps, bad modules, QoS, latency, playbin,
# gst-inspect-1.0, gst-launch-1.0 and valgrind. Fails, never skips, when the element was not built.
# packages: libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good valgrind libgtest-dev libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpng-dev pkg-config libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
plugin=build/native/gstreamer/libgstcorvantile.so
if ! configure_and_build native; then
  record 0 1
  exit 1
fi
if [[ ! -f $plugin ]]; then
  echo "$plugin was not built: the native preset builds it where GStreamer's plug-in" \
    "libraries are found (Debian: libgstreamer-plugins-base1.0-dev)" >&2
  record 0 1
  exit 1
fi
run_ctest native -L gstreamer

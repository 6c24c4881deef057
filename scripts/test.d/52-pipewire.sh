#!/usr/bin/env bash
# corvantile-host play --capture straight from PipeWire (the native preset's tests labelled
# pipewire): each test starts a private daemon in its own runtime folder (a dummy driver, null
# sinks, no session manager), plays into it with pw-play, links the players as a session manager
# would, and leaves play to link itself: the demo captured sample-exact against render's frames,
# one application's sound, the listing, no daemon, no match, a node gone and back, a daemon
# restarted. Fails, never skips, when play was built without PipeWire.
# packages: pipewire pipewire-bin libpipewire-0.3-dev libsdl2-dev libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpng-dev pkg-config libgtest-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
if ! configure_and_build native; then
  record 0 1
  exit 1
fi
if ! grep -q '^CORVANTILE_PLAY_PIPEWIRE:INTERNAL=ON' build/native/CMakeCache.txt; then
  echo "play was built without PipeWire capture (Debian: libpipewire-0.3-dev)" >&2
  record 0 1
  exit 1
fi
run_ctest native -L pipewire

#!/usr/bin/env bash
# corvantile-host play in a real window: Xvfb with a window manager, keys pressed with xdotool,
# the window captured with ImageMagick (tests/play/window_test.sh); then through a real sound
# server, a private PulseAudio daemon: the streams' names and capturing what the system plays
# (tests/play/sound_server_test.sh). The headless play tests (SDL's dummy window, its disk audio
# driver) run in the native preset's ctest.
# packages: libsdl2-dev xvfb xdotool imagemagick openbox pulseaudio pulseaudio-utils libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpng-dev pkg-config
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"

step "play in a window under Xvfb"
if ! cmake --preset native >/dev/null ||
  ! cmake --build --preset native -j "$JOBS" --target corvantile-host Corvantile; then
  record 0 1
  exit 1
fi
if ! build/native/corvantile-host --help | grep -q '^  play '; then
  echo "corvantile-host was built without play (SDL 2 not found)"
  record 0 1
  exit 1
fi
status=0
for test in window_test sound_server_test; do
  step "play: $test"
  log=$(mktemp)
  bash "tests/play/$test.sh" build/native/corvantile-host | tee "$log" || status=1
  read -r passed failed < <(sed -n 's/^counts //p' "$log")
  rm -f "$log"
  record "${passed:-0}" "${failed:-1}"
done
exit $status

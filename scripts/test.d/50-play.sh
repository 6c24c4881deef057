#!/usr/bin/env bash
# corvantile-host play in a real window: Xvfb with a window manager, keys pressed with xdotool,
# the window captured with ImageMagick (tests/play/window_test.sh). The headless play tests
# (SDL's offscreen and dummy video, its disk audio driver) run in the native preset's ctest.
# packages: libsdl2-dev xvfb xdotool imagemagick openbox libsndfile1-dev libpng-dev pkg-config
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
log=$(mktemp)
bash tests/play/window_test.sh build/native/corvantile-host | tee "$log" || status=1
read -r passed failed < <(sed -n 's/^counts //p' "$log")
rm -f "$log"
record "${passed:-0}" "${failed:-1}"
exit $status

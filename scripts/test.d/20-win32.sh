#!/usr/bin/env bash
# The Windows module build/win32/Corvantile.svp (mingw-w64 i686), checked as a player loads it:
# objdump reads its export, import and TLS directories, and win32_loader_check runs under Wine
# (a private prefix in build/win32, no display needed) against the native module's digests.
# packages: g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
start=$SECONDS
status=0

# The reference for the Windows frames: the native Linux module's digests of the same inputs.
step "native frame digests"
if cmake --preset native >/dev/null &&
  cmake --build --preset native -j "$JOBS" --target Corvantile frame_digests &&
  build/native/tests/frame_digests build/native/Corvantile.so -o build/native/frame-digests.txt
then
  echo "build/native/frame-digests.txt: $(grep -vc '^#' build/native/frame-digests.txt) digests"
  record 1 0
else
  record 0 1
  status=1
fi

if configure_and_build win32; then
  # The reference is named at test time; the win32 build itself reads nothing of another build.
  export CORVANTILE_NATIVE_DIGESTS=$ROOT/build/native/frame-digests.txt
  run_ctest win32 || status=1
  unset CORVANTILE_NATIVE_DIGESTS
  echo
  echo "build/win32/Corvantile.svp: $(stat -c %s build/win32/Corvantile.svp) bytes"
else
  record 0 1
  status=1
fi
# Wine's server outlives the last program by a few seconds; nothing of this stage stays behind.
if [[ -d build/win32/wine-prefix ]]; then
  WINEPREFIX=$ROOT/build/win32/wine-prefix wineserver -w || true
fi
echo "win32 stage: $((SECONDS - start)) s"
exit $status

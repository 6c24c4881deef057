#!/usr/bin/env bash
# corvantile-host check on the Windows module under Wine: build/win32/corvantile-host.exe must
# report every check of build/win32/Corvantile.svp as PASS and close with "6 passed, 0 failed".
# (The broken-module checks of the Windows build run in the win32 preset's ctest.)
# packages: g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"

step "corvantile-host check under Wine"
if ! cmake --preset win32 >/dev/null ||
  ! cmake --build --preset win32 -j "$JOBS" --target corvantile-host Corvantile; then
  record 0 1
  exit 1
fi
# The win32 build's own Wine prefix, created here if its tests have not made it yet.
export WINEPREFIX=$ROOT/build/win32/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
status=0
# A Windows program ends its lines with CR LF.
report=$(cd build/win32 && wine ./corvantile-host.exe check ./Corvantile.svp | tr -d '\r') ||
  status=$?
printf '%s\n' "$report"
wineserver -w || true
# Every line a PASS, bar the speed report, and the closing count.
if [[ $status -eq 0 ]] &&
  [[ "$(tail -n 1 <<<"$report")" == "6 passed, 0 failed" ]] &&
  [[ $(grep -c '^PASS ' <<<"$report") -eq 6 ]] &&
  [[ $(grep -vc -E '^(PASS |INFO speed: |6 passed, 0 failed$)' <<<"$report") -eq 0 ]]; then
  record 1 0
else
  echo "corvantile-host check on build/win32/Corvantile.svp did not pass (exit status $status)" >&2
  record 0 1
  exit 1
fi

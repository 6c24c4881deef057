#!/usr/bin/env bash
# corvantile-host check on the Windows module under Wine: build/win32/corvantile-host.exe must
# report every check it registers (check --list) as PASS (the speed report as INFO) for
# build/win32/Corvantile.svp, and none failed or skipped.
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
names=$(cd build/win32 && wine ./corvantile-host.exe check --list | tr -d '\r' | cut -d' ' -f1)
report=$(cd build/win32 && wine ./corvantile-host.exe check ./Corvantile.svp | tr -d '\r') ||
  status=$?
printf '%s\n' "$report"
wineserver -w || true
missing=0
for name in $names; do
  grep -qE "^(PASS|INFO) $name: " <<<"$report" || { echo "no PASS line for $name" >&2; missing=1; }
done
if [[ $status -eq 0 && $missing -eq 0 && -n $names ]] &&
  ! grep -qE '^(FAIL|SKIP) ' <<<"$report" &&
  [[ "$(tail -n 1 <<<"$report")" =~ ^[0-9]+\ passed,\ 0\ failed$ ]]; then
  record 1 0
else
  echo "corvantile-host check on build/win32/Corvantile.svp did not pass (exit status $status)" >&2
  record 0 1
  exit 1
fi

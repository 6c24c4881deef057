#!/usr/bin/env bash
# The module as WebAssembly and the page (preset web, Debian's emscripten), tested with node
# and in headless Chromium through puppeteer-core (tests/web, installed from its lock file with
# npm ci): the wasm frames against the native module's digests, the page's ports of the host
# kit's media rules against the host kit, and the page itself. Needs Node.js 18 or later with
# npm: where there is none, Debian's own (nodejs 18 and npm 9) are installed. They are not on
# the packages line, since Debian's npm conflicts with a nodejs from elsewhere that has its own.
# packages: emscripten chromium python3 libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpng-dev pkg-config libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
start=$SECONDS

node_ok() {
  local major
  major=$(node --version 2>/dev/null | sed -nE 's/^v([0-9]+)\..*/\1/p')
  [[ -n "$major" && "$major" -ge 18 ]] && command -v npm >/dev/null
}
if ! node_ok; then
  echo "web stage: no Node.js 18 or later with npm; installing Debian's nodejs and npm" >&2
  scripts/ensure-packages nodejs npm || true
fi
if ! node_ok; then
  echo "web stage: needs Node.js 18 or later with npm (found: $(node --version 2>/dev/null || echo no node)," \
       "$(command -v npm >/dev/null && echo "npm $(npm --version)" || echo no npm))" >&2
  record 0 1
  exit 1
fi

step "build web: Corvantile.wasm and the page"
build_start=$SECONDS
if ! configure_and_build web; then
  record 0 1
  exit 1
fi
echo "build/web/Corvantile.wasm: $(stat -c %s build/web/Corvantile.wasm) bytes" \
     "(web build $((SECONDS - build_start)) s, emscripten's cache in build/web/em-cache)"

step "build native: the references"
if ! cmake --preset native >/dev/null ||
  ! cmake --build --preset native -j "$JOBS" \
      --target Corvantile corvantile-host frame_digests host_media_reference; then
  record 0 1
  exit 1
fi

step "npm ci (tests/web)"
if ! npm ci --prefix tests/web --no-audit --no-fund --loglevel=error; then
  record 0 1
  exit 1
fi

step "node --test tests/web"
log=$(mktemp)
status=0
node --test --test-reporter=spec tests/web/*.test.mjs 2>&1 | tee "$log" || status=$?
passed=$(sed -nE "s/^(ℹ|#) pass ([0-9]+)$/\2/p" "$log" | tail -n 1)
failed=$(sed -nE "s/^(ℹ|#) fail ([0-9]+)$/\2/p" "$log" | tail -n 1)
rm -f "$log"
if [[ -z "$passed" ]]; then
  echo "node --test printed no count" >&2
  record 0 1
  status=1
else
  record "$passed" "${failed:-0}"
  [[ "${failed:-0}" -eq 0 ]] || status=1
fi
echo "web stage: $((SECONDS - start)) s"
exit $status

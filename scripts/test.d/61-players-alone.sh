#!/usr/bin/env bash
# The players' plug-ins need none of render's media libraries: a build configured where
# pkg-config and CMake find no libsndfile and no libpng (as on a machine without
# libsndfile1-dev and libpng-dev) still builds the GStreamer element and the VLC module, and
# neither of them needs either library. The element then loads in GStreamer.
# packages: libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base libvlccore-dev binutils pkg-config libgtest-dev libcli11-dev nlohmann-json3-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
source "$ROOT/scripts/check.sh"

step "the players' plug-ins without libsndfile and libpng"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pkg-config's own search path, less libsndfile's and libpng's files.
mkdir "$work/pc"
IFS=: read -ra dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${dirs[@]}"; do
  for pc in "$dir"/*.pc; do
    [[ -e $pc ]] || continue
    case $(basename "$pc") in sndfile.pc | libpng*.pc) continue ;; esac
    [[ -e $work/pc/$(basename "$pc") ]] || ln -s "$pc" "$work/pc/"
  done
done
build=$ROOT/build/players-alone
if ! PKG_CONFIG_LIBDIR=$work/pc cmake --preset native -B "$build" \
  -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  record 0 1
  exit 1
fi
check "configured without them, render is left out" \
  grep -q "corvantile-host render not built" "$work/configure.log"
check "the element and the VLC module build" \
  cmake --build "$build" -j "$JOBS" --target gstcorvantile corvantile_plugin
element=$build/gstreamer/libgstcorvantile.so
vlc_module=$build/vlc/libcorvantile_plugin.so
needs_neither() {
  [[ -f $1 ]] || return 1
  local needed
  needed=$(readelf -d "$1" | grep NEEDED)
  echo "$needed"
  ! grep -qE 'libsndfile|libpng' <<<"$needed"
}
check "the element needs neither library" needs_neither "$element"
check "the VLC module needs neither library" needs_neither "$vlc_module"
element_loads() {
  local said
  said=$(GST_PLUGIN_PATH=$build/gstreamer GST_REGISTRY=$work/registry.bin \
    gst-inspect-1.0 corvantile) && grep -q "Filename .*$build/gstreamer/libgstcorvantile.so" <<<"$said"
}
check "gst-inspect-1.0 loads that element" element_loads
record "$passed" "$failed"
[[ $failed -eq 0 ]]

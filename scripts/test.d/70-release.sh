#!/usr/bin/env bash
# The release as a user gets it: make dist, lintian on each package, the zip's module the same
# bytes as the tested build, a second make dist from a checkout at another path giving the same
# files, then corvantile-host installed with apt and used, each player's package installed on it,
# used and removed, and corvantile-host removed without a trace.
# packages: help2man dpkg-dev file zip unzip emscripten lintian man-db git g++-mingw-w64-i686 binutils-mingw-w64-i686 bash-completion libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base libvlccore-dev vlc-bin vlc-plugin-base libobs-dev audacious audacious-dev qtbase5-dev
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
start=$SECONDS
source "$ROOT/scripts/check.sh"
finish() {
  record "$passed" "$failed"
  echo "release stage: $((SECONDS - start)) s"
  [[ $failed -eq 0 ]]
}

version=$(sed -nE 's/^project\(Corvantile VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
work=$ROOT/build/release
rm -rf "$work"
mkdir -p "$work"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)

step "make dist"
if ! DIST_DIR=$work/dist DIST_BUILD=$work/build scripts/dist; then
  failed=1
  finish
  exit 1
fi
zip=$work/dist/Corvantile-$version-win32.zip
deb=$work/dist/corvantile-host_${version}_amd64.deb
src=$work/dist/corvantile-$version.tar.gz
webzip=$work/dist/corvantile-web-$version.zip
check "dist made the zip, the host's package, the sources and the page" \
  test -s "$zip" -a -s "$deb" -a -s "$src" -a -s "$webzip"
# The players' packages: name, and the check that the installed plug-in works (as root).
PLUGINS=("gstreamer1.0-corvantile use_gstreamer" "vlc-plugin-corvantile use_vlc"
  "obs-corvantile use_obs" "audacious-plugin-corvantile use_audacious")
for entry in "${PLUGINS[@]}"; do
  read -r name _ <<<"$entry"
  check "dist made $name" test -s "$work/dist/${name}_${version}_amd64.deb"
done

step "the package's metadata"
check "changelog names version $version" \
  test "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version"
lintian_ok() {
  local out
  out=$(lintian --allow-root "$1" 2>&1) || true
  [[ -n "$out" ]] && echo "$out"
  ! grep -qE '^[EW]: ' <<<"$out"
}
for f in "$work/dist"/*.deb; do
  check "lintian reports no errors or warnings on $(basename "$f")" lintian_ok "$f"
done
# The command alone brings no player's libraries.
host_depends_ok() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "corvantile-host depends on: $depends"
  ! grep -Eq 'vlc|gstreamer|libobs|audacious|libaudcore|qt5' <<<"$depends"
}
check "corvantile-host depends on no player" host_depends_ok
plugin_depends_ok() {
  dpkg-deb -f "$1" Depends | grep -Fq "corvantile-host (= $version)"
}
for entry in "${PLUGINS[@]}"; do
  read -r name _ <<<"$entry"
  check "$name depends on corvantile-host $version" \
    plugin_depends_ok "$work/dist/${name}_${version}_amd64.deb"
done

step "the zip"
unzip -q -d "$work/zip" "$zip"
zip_ok() {
  [[ "$(cd "$work/zip" && LC_ALL=C ls | tr '\n' ' ')" == "Corvantile.svp README.txt SHA256SUMS " ]] &&
    (cd "$work/zip" && sha256sum --quiet -c SHA256SUMS) &&
    # Every line of README.txt ends in CR LF.
    [[ $(grep -c $'\r$' "$work/zip/README.txt") -eq $(wc -l <"$work/zip/README.txt") ]] &&
    grep -q "Corvantile $version" "$work/zip/README.txt"
}
check "zip holds Corvantile.svp, a CRLF README.txt and checksums that verify" zip_ok
# The module users get is the one the win32 stage tested (there the build is up to date and
# this does nothing; run alone, the stage brings it up to date first).
configure_and_build win32 >/dev/null
check "zip's Corvantile.svp is the tested build's, byte for byte" \
  cmp "$work/zip/Corvantile.svp" build/win32/Corvantile.svp
# The version resource's strings are UTF-16.
check "Corvantile.svp's version resource names $version" \
  bash -c "i686-w64-mingw32-strings -el '$work/zip/Corvantile.svp' | grep -qx '$version'"

step "the page's zip"
unzip -q -d "$work/web" "$webzip"
# The page users get is the one the web stage tested (run alone, this stage builds it first).
configure_and_build web >/dev/null
check "the page's zip holds build/web/page, file for file and byte for byte" \
  diff -r "$work/web/corvantile-web-$version" build/web/page

step "make dist again, from a checkout at another path"
other=$work/elsewhere/a/longer/path
git clone -q "$ROOT" "$other"
git -C "$other" checkout -q "$(git rev-parse HEAD)"
if (cd "$other" && DIST_DIR=$work/dist2 DIST_BUILD=$other/build/dist scripts/dist >"$work/dist2.log" 2>&1); then
  same() { cmp "$work/dist/$1" "$work/dist2/$1"; }
  check "second dist: the same zip" same "$(basename "$zip")"
  for f in "$work/dist"/*.deb; do
    check "second dist: the same $(basename "$f")" same "$(basename "$f")"
  done
  check "second dist: the same sources" same "$(basename "$src")"
  check "second dist: the same page" same "$(basename "$webzip")"
else
  tail -n 20 "$work/dist2.log"
  check "second dist builds" false
fi
rm -rf "$work/elsewhere"

step "install the package"
if [[ $(id -u) -ne 0 ]]; then
  echo "installing the package needs root; run make test as root" >&2
  check "install the package" false
  finish
  exit 1
fi
for name in corvantile-host "${PLUGINS[@]%% *}"; do
  if dpkg-query -W "$name" >/dev/null 2>&1; then
    apt-get purge -y -q "$name" >/dev/null
  fi
done
# Some minimal systems tell dpkg to leave manual pages out; this one must be installed.
check "apt-get installs the package" \
  env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  -o Dpkg::Options::=--path-include=/usr/share/man/man1/corvantile-host.1.gz "$deb"
mapfile -t files < <(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$')

check "--version names $version" \
  test "$(/usr/bin/corvantile-host --version)" = "corvantile-host $version"
fresh=$(mktemp -d)
render_ok() {
  (cd "$fresh" && /usr/bin/corvantile-host render -q -o x.png) &&
    [[ "$(file -b "$fresh/x.png")" == "PNG image data, 640 x 480, "* ]]
}
check "render -o x.png in an empty folder finds the installed module" render_ok
rm -rf "$fresh"
check "man -w corvantile-host" man -w corvantile-host
completion_ok() {
  local words
  # shellcheck disable=SC2016
  words=$(bash -c 'source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/corvantile-host
    COMP_WORDS=(corvantile-host ren); COMP_CWORD=1; COMP_LINE="corvantile-host ren"
    COMP_POINT=${#COMP_LINE}; _corvantile_host; echo "${COMPREPLY[*]}"
    COMP_WORDS=(corvantile-host render --fa); COMP_CWORD=2
    COMP_LINE="corvantile-host render --fa"; COMP_POINT=${#COMP_LINE}; _corvantile_host
    echo "${COMPREPLY[*]}"
    for line in "render --preset very" "check --expect " "render --size 19"; do
      read -ra COMP_WORDS <<<"corvantile-host $line"; [[ $line == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="corvantile-host $line"
      COMP_POINT=${#COMP_LINE}; _corvantile_host; echo "${COMPREPLY[*]}"
    done')
  [[ "$words" == $'render\n--fade\nveryfast veryslow\ncorvantile any\n1920x1080' ]]
}
check "bash completes the subcommand, its options and their values" completion_ok
gst_finds_it() {
  # A fresh registry, so that only what is installed is seen.
  local registry
  registry=$(mktemp -d)
  env -u GST_PLUGIN_PATH GST_REGISTRY="$registry/registry.bin" gst-inspect-1.0 corvantile |
    grep -F "$version" >/dev/null
  local status=$?
  rm -rf "$registry"
  return $status
}
gst_draws() {
  local registry
  registry=$(mktemp -d)
  # The element's default module is the installed one.
  env -u GST_PLUGIN_PATH GST_REGISTRY="$registry/registry.bin" gst-launch-1.0 -q \
    audiotestsrc num-buffers=10 ! corvantile ! fakesink
  local status=$?
  rm -rf "$registry"
  return $status
}

vlc_lists_it() {
  local home
  home=$(mktemp -d)
  chmod 755 "$home"
  chown nobody "$home"
  # VLC refuses to run as root.
  runuser -u nobody -- env -u VLC_PLUGIN_PATH HOME="$home" vlc -I dummy --list 2>/dev/null |
    grep -E '^ +corvantile +' >/dev/null
  local status=$?
  rm -rf "$home"
  return $status
}

use_gstreamer() { gst_finds_it && gst_draws; }
use_vlc() { vlc_lists_it; }
# OBS loads the installed source: every library it needs is found and it exports OBS's entry.
use_obs() {
  local so=/usr/lib/x86_64-linux-gnu/obs-plugins/obs-corvantile.so
  [[ -f "$so" && -f /usr/share/obs/obs-plugins/obs-corvantile/locale/en-US.ini ]] &&
    ! ldd "$so" | grep -q 'not found' &&
    nm -D --defined-only "$so" | grep -qw obs_module_load
}

# Audacious loads the installed plug-in from its Visualization folder: every library it needs is
# found and it exports Audacious's plug-in entry.
use_audacious() {
  local so=/usr/lib/x86_64-linux-gnu/audacious/Visualization/corvantile-qt.so
  [[ -f "$so" ]] && ! ldd "$so" | grep -q 'not found' &&
    nm -D --defined-only "$so" | grep -qw aud_plugin_instance
}

step "each player's package, installed on corvantile-host and removed"
for entry in "${PLUGINS[@]}"; do
  read -r name use <<<"$entry"
  pkg=$work/dist/${name}_${version}_amd64.deb
  mapfile -t plugin_files < <(dpkg-deb -c "$pkg" | awk '{print substr($6, 2)}' | grep -v '/$')
  check "apt-get installs $name" \
    env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$pkg"
  check "$name works installed" "$use"
  check "apt-get purges $name" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$name"
  gone_ok() {
    local f
    for f in "${plugin_files[@]}"; do [[ -e "$f" ]] && { echo "left behind: $f"; return 1; }; done
    dpkg-query -W corvantile-host >/dev/null
  }
  check "nothing of $name is left, corvantile-host stays" gone_ok
done

step "remove the package"
check "apt-get purges the package" \
  env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q corvantile-host
left=()
for f in "${files[@]}" /usr/lib/x86_64-linux-gnu/corvantile /usr/share/doc/corvantile-host; do
  [[ -e "$f" ]] && left+=("$f")
done
[[ ${#left[@]} -gt 0 ]] && printf 'left behind: %s\n' "${left[@]}"
check "nothing of the package is left behind" test ${#left[@]} -eq 0

finish

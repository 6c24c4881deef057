#!/usr/bin/env bash
# The release as a user gets it: make dist, lintian on the package, the zip's module the same
# bytes as the tested build, a second make dist from a checkout at another path giving the same
# files, then the package installed with apt, used, and removed without a trace.
# packages: help2man dpkg-dev file zip unzip lintian man-db git g++-mingw-w64-i686 binutils-mingw-w64-i686 bash-completion libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base libvlccore-dev vlc-bin vlc-plugin-base
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
start=$SECONDS
passed=0
failed=0
check() {
  local what=$1; shift
  if "$@"; then
    echo "PASS $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}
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
check "dist made the zip, the package and the sources" test -s "$zip" -a -s "$deb" -a -s "$src"

step "the package's metadata"
check "changelog names version $version" \
  test "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version"
lintian_ok() {
  local out
  out=$(lintian --allow-root "$deb" 2>&1) || true
  [[ -n "$out" ]] && echo "$out"
  ! grep -q '^E: ' <<<"$out"
}
check "lintian reports no errors" lintian_ok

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

step "make dist again, from a checkout at another path"
other=$work/elsewhere/a/longer/path
git clone -q "$ROOT" "$other"
git -C "$other" checkout -q "$(git rev-parse HEAD)"
if (cd "$other" && DIST_DIR=$work/dist2 DIST_BUILD=$other/build/dist scripts/dist >"$work/dist2.log" 2>&1); then
  same() { cmp "$work/dist/$1" "$work/dist2/$1"; }
  check "second dist: the same zip" same "$(basename "$zip")"
  check "second dist: the same package" same "$(basename "$deb")"
  check "second dist: the same sources" same "$(basename "$src")"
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
if dpkg-query -W corvantile-host >/dev/null 2>&1; then
  apt-get purge -y -q corvantile-host >/dev/null
fi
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
    for line in "render --preset very" "check --expect " "play --capture " "render --size 19"; do
      read -ra COMP_WORDS <<<"corvantile-host $line"; [[ $line == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="corvantile-host $line"
      COMP_POINT=${#COMP_LINE}; _corvantile_host; echo "${COMPREPLY[*]}"
    done')
  [[ "$words" == $'render\n--fade\nveryfast veryslow\ncorvantile any\nsystem\n1920x1080' ]]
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
check "gst-inspect-1.0 corvantile without GST_PLUGIN_PATH, version $version" gst_finds_it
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
check "a GStreamer pipeline draws through the installed module" gst_draws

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
check "VLC lists the installed corvantile module" vlc_lists_it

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

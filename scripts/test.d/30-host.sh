#!/usr/bin/env bash
# corvantile-host render as `make demo` runs it: the built-in demo signal through the module
# found beside the program, to a PNG still and to an MP4 through the real ffmpeg, checked with
# ffprobe. (The render tests proper run in the native preset's ctest.)
# packages: libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpng-dev ffmpeg pkg-config
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$ROOT"
source "$ROOT/scripts/check.sh"

step "render the demo"
if ! cmake --preset native >/dev/null ||
  ! cmake --build --preset native -j "$JOBS" --target corvantile-host Corvantile; then
  record 0 1
  exit 1
fi
host=build/native/corvantile-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of a render may be left in TMPDIR (the audio a video carries once waited there).
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

probe() {  # probe FILE ENTRIES: ffprobe's key=value lines for the first video stream
  ffprobe -v error -count_frames -select_streams v:0 -show_entries "$2" -of default=nw=1 "$1"
}
still_ok() {
  "$host" render -q -o "$work/demo.png" &&
    [[ "$(probe "$work/demo.png" stream=codec_name,width,height | tr '\n' ' ')" == \
       "codec_name=png width=640 height=480 " ]]
}
video_ok() {
  "$host" render -q -o "$work/demo.mp4" || return 1
  local v a
  v=$(probe "$work/demo.mp4" stream=codec_name,pix_fmt,nb_read_frames | tr '\n' ' ')
  a=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels \
        -of default=nw=1 "$work/demo.mp4" | tr '\n' ' ')
  echo "  video: $v"
  echo "  audio: $a"
  [[ "$v" == "codec_name=h264 pix_fmt=yuv420p nb_read_frames=240 " &&
     "$a" == "codec_name=aac channels=2 " ]]
}
same_twice() {
  "$host" render -q -o "$work/again.png" && cmp -s "$work/demo.png" "$work/again.png"
}
check "demo still: a 640x480 PNG" still_ok
check "demo video: 240 frames of H.264 with stereo AAC" video_ok
check "demo still is the same on every run" same_twice
check "nothing but the outputs is left behind" \
  bash -c '[[ "$(ls -A "$1" | tr "\n" " ")" == "again.png demo.mp4 demo.png tmp " &&
             -z "$(ls -A "$1/tmp")" ]]' _ "$work"
record "$passed" "$failed"
[[ $failed -eq 0 ]]

#!/usr/bin/env bash
# corvantile-host play in a real X window: Xvfb with a window manager (openbox), keys pressed
# with xdotool, the window captured with ImageMagick. Plays the demo, looping, with SDL's disk
# audio driver standing in for a sound card.
#
#   window_test.sh HOST [SCREENSHOT]   SCREENSHOT: where to copy a capture of the live window
#
# Prints PASS/FAIL per check and last a line "counts PASSED FAILED"; exits 1 on a failure.
set -uo pipefail
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../scripts/check.sh"
host=$(realpath "$1")
screenshot=${2:+$(realpath -m "$2")}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1


Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>display 2>xvfb.log &
pids+=($!)
for _ in $(seq 100); do [[ -s display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
openbox --sm-disable >openbox.log 2>&1 &
pids+=($!)
sleep 1

# A name the player must step over when saving.
echo keep >corvantile-demo-0001.png
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/played.raw "$host" play --loop --stats \
  >out.txt 2>err.txt &
player=$!
pids+=($player)
win=$(timeout 15 xdotool search --sync --onlyvisible --name '^Corvantile - demo' | head -n 1)
if [[ -z "$win" ]]; then
  echo "FAIL the window opens"; cat err.txt
  echo "counts 0 1"
  exit 1
fi

title() { xdotool getwindowname "$win"; }
seconds() {  # the time shown in the title, in seconds
  local t
  t=$(title | sed -E 's/^Corvantile - demo - ([0-9]+):([0-9]+) .*/\1 \2/')
  read -r m s <<<"$t"
  echo $((10#$m * 60 + 10#$s))
}
capture() { import -window "$win" "$1"; }  # the window's own pixels
same() { [[ "$(compare -metric AE "$1" "$2" null: 2>&1)" == "0" ]]; }
bright() {  # bright FILE: pixels with a channel above half
  convert "$1" -colorspace HSB -channel B -separate +channel -threshold 50% \
    -format '%[fx:round(mean*w*h)]' info:
}
lit() {  # lit FILE: pixels that are not black
  convert "$1" -colorspace HSB -channel B -separate +channel -threshold 5% \
    -format '%[fx:round(mean*w*h)]' info:
}
pure() {  # pure FILE C O1 O2: pixels with channel C above 0.7 and channels O1, O2 below 0.3
  convert "$1" -separate \( -clone "$2" -threshold 70% \) \
    \( -clone "$3" -threshold 30% -negate \) \( -clone "$4" -threshold 30% -negate \) \
    -delete 0-2 -evaluate-sequence min -format '%[fx:round(mean*w*h)]' info:
}
size_is() { [[ "$(identify -format '%m %wx%h' "$1" 2>/dev/null)" == "$2" ]]; }
geometry_is() { xdotool getwindowgeometry "$win" | grep -q "Geometry: $1"; }
key() { xdotool key --window "$win" "$1"; sleep "${2:-0.4}"; }

sleep 1
check "the title shows the input and its time" \
  bash -c '[[ "$(xdotool getwindowname "$1")" =~ ^Corvantile\ -\ demo\ -\ 0:0[0-9]\ /\ 0:08$ ]]' _ "$win"
capture live.png
[[ -n "$screenshot" ]] && cp live.png "$screenshot"
# Channel 0 runs blue to red, channel 1 yellow to cyan: the frame holds pure red and pure blue
# pixels, and many bright ones.
traces() {
  (($(pure live.png 0 1 2) > 20)) && (($(pure live.png 2 0 1) > 20)) && (($(bright live.png) > 2000))
}
check "the live window shows the traces in their colours" traces
key h
check "h prints the keys" grep -q 'left/right  seek 5 s' out.txt

key space 0.6
capture paused1.png
sleep 0.5
capture paused2.png
check "space pauses: the picture holds" same paused1.png paused2.png
check "the title says paused" bash -c '[[ "$(xdotool getwindowname "$1")" == *" - paused" ]]' _ "$win"
key s
check "s saves the frame shown under the next free number" \
  bash -c 'grep -q "saved corvantile-demo-0002.png" err.txt && [[ "$(cat corvantile-demo-0001.png)" == keep ]]'
check "the saved frame is the picture in the window" \
  bash -c 'identify -format "%m %wx%h" corvantile-demo-0002.png | grep -qx "PNG 640x480" &&
           [[ "$(compare -metric AE corvantile-demo-0002.png paused2.png null: 2>&1)" == 0 ]]'
key space 0.6
capture resumed.png
check "space resumes" bash -c '! [[ "$(compare -metric AE "$1" "$2" null: 2>&1)" == 0 ]]' _ paused2.png resumed.png

key Home 0.6
before=$(seconds)
key Right 0.6
after=$(seconds)
check "right seeks 5 s on ($before s to $after s)" bash -c "(( $after >= $before + 5 && $after <= $before + 7 ))"
key Home 0.6
check "home starts again" bash -c "(( $(seconds) <= 1 ))"
key m
check "m mutes" bash -c '[[ "$(xdotool getwindowname "$1")" == *" - muted" ]]' _ "$win"
key m

# A wider window: the frame at the window's height, black bars at the sides.
xdotool windowsize "$win" 1000 500
sleep 0.8
capture wide.png
pillarbox() {
  size_is wide.png "PNG 1000x500" &&
    convert wide.png -crop 150x500+0+0 +repage wide-left.png &&
    convert wide.png -crop 150x500+850+0 +repage wide-right.png &&
    (($(lit wide-left.png) == 0)) && (($(lit wide-right.png) == 0)) && (($(bright wide.png) > 1000))
}
check "the window resizes, the frame kept whole between bars" pillarbox
xdotool windowsize "$win" 640 480
sleep 0.5

key f 1
import -window root full.png
check "f goes fullscreen" geometry_is 1280x800
# 640x480 on 1280x800 is 1067x800 with black bars of 106 pixels at the sides.
letterbox() {
  convert full.png -crop 100x800+0+0 +repage left.png &&
    convert full.png -crop 100x800+1180+0 +repage right.png &&
    (($(lit left.png) == 0)) && (($(lit right.png) == 0)) && (($(bright full.png) > 2000))
}
check "fullscreen keeps the aspect, letterboxed" letterbox
key F11 1
check "F11 leaves fullscreen" geometry_is 640x480

key q 0
status=0
for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
wait "$player" || status=$?
check "q quits with status 0" bash -c "(( $status == 0 ))"
check "--stats prints frames, drops, underruns and the latency estimate" \
  grep -qE 'frames shown, [0-9]+ dropped, [0-9]+ audio underruns; latency estimate [0-9.]+ ms' err.txt
if ((failed > 0)); then
  echo "--- player's standard error"; cat err.txt
fi
echo "counts $passed $failed"
((failed == 0))

#!/usr/bin/env bash
# corvantile-host play through a real sound server: a private PulseAudio daemon with two null
# sinks, "Quiet" and the default "Speakers"; one player plays the demo into the default, a second
# captures "system" in an Xvfb window, which must be the default sink's monitor, not merely the
# first. The streams must carry the name Corvantile, and the capture must draw the demo, not the
# silence of the other sink.
#
#   sound_server_test.sh HOST
#
# Prints PASS/FAIL per check and last a line "counts PASSED FAILED"; exits 1 on a failure.
set -uo pipefail
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../scripts/check.sh"
host=$(realpath "$1")
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [[ -n "${KEEP:-}" ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

give_up() {
  echo "FAIL $1"
  echo "counts $passed $((failed + 1))"
  exit 1
}

# The daemon's runtime folder, cookie and socket all live here, away from any user's session.
mkdir -p runtime
export XDG_RUNTIME_DIR=$work/runtime HOME=$work
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --log-target=stderr \
  --load="module-null-sink sink_name=quiet sink_properties=device.description=Quiet" \
  --load="module-null-sink sink_name=speakers sink_properties=device.description=Speakers" \
  --load="module-native-protocol-unix socket=$work/native auth-anonymous=1" 2>pulse.log &
pids+=($!)
export PULSE_SERVER=unix:$work/native
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat pulse.log; give_up "the sound server starts"; }
pactl set-default-sink speakers

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>display 2>xvfb.log &
pids+=($!)
for _ in $(seq 100); do [[ -s display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat display)

"$host" play --list-devices >devices.txt 2>&1
check "devices are listed, the sink's monitor among the capture devices" \
  bash -c 'grep -qx "audio driver: pulseaudio" devices.txt &&
           sed -n "/^capture devices:/,\$p" devices.txt | grep -q "^  Monitor of "'

# The demo into the null sink, over and over: the system's sound. Its window is SDL's dummy,
# so that only the capture's shows on the screen.
SDL_VIDEODRIVER=dummy "$host" play --loop >player.out 2>player.err &
player=$!
pids+=($player)
for _ in $(seq 100); do [[ -n "$(pactl list short sink-inputs)" ]] && break; sleep 0.1; done
"$host" play --capture system --clear >capture.out 2>capture.err &
capture=$!
pids+=($capture)
win=$(timeout 15 xdotool search --sync --onlyvisible --name '^Corvantile - capture: Monitor of ' |
  head -n 1)
[[ -n "$win" ]] || { cat capture.err; give_up "the capture window opens on a monitor"; }
check "system is the default output's monitor" \
  bash -c '[[ "$(xdotool getwindowname "$1")" == "Corvantile - capture: Monitor of Speakers - "* ]]' _ "$win"

named() {  # named KIND: the stream of that kind (sink-inputs, source-outputs) is Corvantile's
  pactl list "$1" | grep -q 'application.name = "Corvantile"' &&
    pactl list "$1" | grep -q 'media.name = "Corvantile"'
}
check "the playing stream is named Corvantile for the sound server" named sink-inputs
check "the capturing stream is named Corvantile for the sound server" named source-outputs
# Silence would light the centre pixel alone; the demo's traces light thousands, once the
# sound has come round through the server (a busy machine may take a while).
lit=0
for _ in $(seq 30); do
  import -window "$win" captured.png
  lit=$(convert captured.png -colorspace HSB -channel B -separate +channel -threshold 20% \
    -format '%[fx:round(mean*w*h)]' info:)
  ((lit > 300)) && break
  sleep 0.3
done
check "capturing the system draws what it plays ($lit pixels lit)" bash -c "(( $lit > 300 ))"

xdotool key --window "$win" q
status=0
wait "$capture" || status=$?
check "q ends the capture with status 0" bash -c "(( $status == 0 ))"
kill -TERM "$player"
status=0
wait "$player" || status=$?
check "SIGTERM ends the player by that signal" bash -c "(( $status == 128 + 15 ))"
if ((failed > 0)); then
  echo "--- capture's standard error"; cat capture.err
  echo "--- player's standard error"; cat player.err
fi
echo "counts $passed $failed"
((failed == 0))

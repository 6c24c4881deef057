"""The parts of scripts/soak: the processes watched (procs), the hosts and their input (hosts),
the judging, CSVs, summary and plot (report), and the memory check under valgrind (memcheck)."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
SAMPLE_SECONDS = 10
SETTLE_SECONDS = 300  # memory is held from the 5th minute on: caches and pools fill before it
GROWTH_LIMIT_KIB = 1024
PAUSE_SECONDS = 5
# The faults the hosts our own harnesses drive meet mid-run: at a quarter of the run, the module
# set to another, to a bad one and back, each held for its seconds (the bad one briefly: nothing
# is drawn while it is set), or, for the page, a storm of seeks; at three quarters, OBS's watched
# audio stopped for a while.
SWAP_HOLDS = (3, 1.5, 3)
STARVE_SECONDS = 3
STORM_SECONDS = 10
WIDTH, HEIGHT, FPS = 1280, 720, 30
FRAME_BYTES = WIDTH * HEIGHT * 4
ALL_HOSTS = ["play", "gstreamer", "vlc", "page", "obs", "audacious"]


def log(text):
    print(f"soak: {text}", flush=True)

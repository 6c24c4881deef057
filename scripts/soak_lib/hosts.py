"""The hosts, each drawing Corvantile at 1280x720 from the same music on the drivers its headless
tests use, and the same programs without Corvantile where their growth is the baseline."""

import json
import os
import re
import subprocess

from . import (FPS, HEIGHT, ROOT, SAMPLE_SECONDS, STARVE_SECONDS, STORM_SECONDS, SWAP_HOLDS,
               WIDTH, log)
from .procs import Fault, Run, Xvfb

# The hosts whose frames are held to the timeline: the frames a second it asks for, whether a
# stop costs them its seconds, and whether the drops they report are of those frames.
TIMELINE = {
    "play": {"rate": FPS, "loses_pause": False, "drops_asked": True},
    "gstreamer": {"rate": FPS, "loses_pause": False, "drops_asked": True},
    "vlc": {"rate": FPS, "loses_pause": True, "drops_asked": True},
    # OBS's own drops are of its composed output, not of the source's frames.
    "obs": {"rate": FPS, "loses_pause": False, "drops_asked": False},
    # Audacious hands the plug-in its newest block on a timer of 33 ms.
    "audacious": {"rate": 1000 / 33, "loses_pause": False, "drops_asked": False},
}


def make_input(work, seconds, exact=False):
    """A stereo Ogg Vorbis file of the given length: two voices of chords that swell and fall,
    from a 20 s piece (work/piece.wav, kept) looped, so that every host reads the same real,
    compressed stream."""
    piece = work / "piece.wav"
    song = work / "song.ogg"
    expr = (
        "0.35*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.25*t))+0.2*sin(2*PI*330*t)+0.1*sin(2*PI*1320*t)"
        "|0.35*sin(2*PI*277.2*t)+0.2*sin(2*PI*415.3*t)*(0.5+0.5*cos(2*PI*0.1*t))"
    )
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"aevalsrc=exprs={expr}:s=44100:d=20", str(piece)],
        check=True,
    )
    loops = int(seconds // 20) + 2
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-stream_loop", str(loops), "-i", str(piece),
         *(["-t", f"{seconds:g}"] if exact else []),
         "-c:a", "libvorbis", "-q:a", "2", str(song)],
        check=True,
    )
    return song


def read_play(line):
    m = re.search(r"(\d+) frames shown, (\d+) dropped, (\d+) audio underruns", line)
    if m:
        return {"frames": int(m[1]), "dropped": int(m[2]), "underruns": int(m[3]), "final": 1}
    return None


def read_element(line):
    m = re.match(r"at [\d.]+ s: (\d+) rendered, (\d+) dropped", line)
    if m:
        return {"frames": int(m[1]), "dropped": int(m[2])}
    return None


def read_page(line):
    if line.startswith("{"):
        try:
            d = json.loads(line)
        except ValueError:
            return None
        got = {k: d[k] for k in ("frames", "heap") if k in d}
        if "chromium" in d:
            got["pid"] = d["chromium"]  # Chromium's tree is watched, not the driver's
        return got
    return None


def read_obs(line):
    """The harness's soak lines: the source's frames, and OBS's own lagged and skipped frames."""
    m = re.match(r"at [\d.]+ s: (\d+) emitted, (\d+) rendered, (\d+) lagged, (\d+) skipped", line)
    if m:
        return {"frames": int(m[1]), "dropped": int(m[3]) + int(m[4])}
    return None


def read_audacious(line):
    m = re.match(r"corvantile: (\d+) blocks drawn", line)
    return {"frames": int(m[1])} if m else None


def audacious_tree(build):
    return build / "tests" / "audacious" / "tree"


def missing_parts(hosts, args):
    """What the chosen hosts need from the builds that is not there, with how to build it."""
    native = "cmake --preset native && cmake --build --preset native"
    need = {"gstreamer": (args.build / "tests" / "gstreamer" / "gst_soak_pipeline",
                          f"{native} --target gst_soak_pipeline gstcorvantile"),
            "page": (args.web / "page" / "index.html", "cmake --preset web && cmake --build "
                     "--preset web"),
            "obs": (args.build / "tests" / "obs" / "obs_harness",
                    f"{native} --target obs_harness obs-corvantile"),
            "faults": (other_module(args.build), f"{native} --target render_other_drawing"),
            "audacious": (audacious_tree(args.build) / "bin" / "audacious",
                          f"{native} --target audacious_widget_test corvantile_widget_probe")}
    wanted = hosts + (["faults"] if not args.no_faults
                      and {"gstreamer", "obs", "audacious"} & set(hosts)
                      else [])
    return [need[h] for h in wanted if h in need and not need[h][0].exists()]


def audacious_env(work, name, display):
    home = work / name
    (home / "config").mkdir(parents=True, exist_ok=True)
    return {"DISPLAY": display, "HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_CACHE_HOME": str(home / "cache"), "XDG_RUNTIME_DIR": str(home),
            "QT_QPA_PLATFORM": "xcb", "CORVANTILE_WIDGET_PROBE_DIR": str(home),
            "CORVANTILE_WIDGET_PROBE_SIZE": f"{WIDTH}x{HEIGHT}"}


def other_module(build):
    """A working module that draws unlike Corvantile (the tests' fixture)."""
    return build / "tests" / "fixtures" / "render_other_drawing.so"


def module_swap(at, modules):
    """The faults of the module set while playing to each of `modules` in turn (another, a bad
    one, back), from `at`, each held for its seconds of SWAP_HOLDS; the host's line for each
    names the path it set."""
    faults = []
    for (what, path), hold in zip(modules, SWAP_HOLDS):
        named = re.escape(str(path) or "(the default)")
        faults.append(Fault(f"module set to {what}", at, at + hold,
                            said=rf"at [\d.]+ s:? module set to {named}:"))
        at += hold
    return faults


def build_runs(hosts, args, song, work, servers):
    """The runs of the chosen hosts; the X servers they draw on are appended to `servers`.
    Unless --no-faults, the hosts our harnesses drive meet faults mid-run (module_swap and the
    rest), at a quarter of the run and at three quarters."""
    build = args.build
    host = build / "corvantile-host"
    module = build / "Corvantile.so"
    runs = []
    quarter = args.minutes * 60 / 4
    faults = not args.no_faults
    bad = work / "not-a-module.so"
    bad.write_text("This is not a module.\n")
    bad.chmod(0o644)
    # The modules set in turn while playing (the element, OBS): another, a bad one, back.
    swaps = [("another module", other_module(build)), ("a bad one", bad), ("it again", module)]
    if "play" in hosts:
        env = {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
        if faults:
            # Its window on an X server of its own (SDL's X11 driver), so that its keys can be
            # pressed: at a quarter, a storm of 200 seeks from them in 10 s.
            servers.append(Xvfb("1400x900"))
            env = {"SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
                   "DISPLAY": servers[-1].display}
        runs.append(Run(
            "play",
            [str(host), "play", "--loop", "--stats", "--size", f"{WIDTH}x{HEIGHT}", "--fps",
             str(FPS), str(song)],
            env=env, reader=read_play, pausable=True))
        if faults:
            runs[-1].storm = Fault("200 seeks from its keys (left, right, home)", quarter,
                                   quarter + STORM_SECONDS, by_soak=True)
            runs[-1].faults.append(runs[-1].storm)
    if "gstreamer" in hosts:
        # The element's pipeline (filesrc ! decodebin ! tee, the sound to a fakesink in sync, the
        # element into fpsdisplaysink's fakesink in sync), in a program of the tests' that meets
        # faults mid-run: a storm of seeks and the module set while playing at a quarter, the
        # file's reads stopped until the element has had no sound for 3 s at three quarters.
        extra = []
        if faults:
            swap_at = quarter + STORM_SECONDS + 10
            extra = ["--storm-at", f"{quarter:g}", "--swap-at", f"{swap_at:g}",
                     "--modules", ":".join(str(path) for _, path in swaps),
                     "--step", ":".join(f"{h:g}" for h in SWAP_HOLDS),
                     "--starve-at", f"{3 * quarter:g}", "--gap", f"{STARVE_SECONDS:g}"]
        runs.append(Run(
            "gstreamer",
            [str(build / "tests" / "gstreamer" / "gst_soak_pipeline"), "--song", str(song),
             "--module", str(module), "--size", f"{WIDTH}x{HEIGHT}", "--fps", str(FPS),
             "--every", str(SAMPLE_SECONDS), *extra],
            env={"GST_PLUGIN_PATH": str(build / "gstreamer")},
            reader=read_element, pausable=True))
        if faults:
            runs[-1].faults.append(Fault(
                "200 seeks", quarter, quarter + STORM_SECONDS, said=r"at [\d.]+ s: 200 seeks in"))
            # Refused while playing, each with the element's warning.
            runs[-1].faults += module_swap(swap_at, swaps)
            runs[-1].faults.append(Fault(
                f"its input stopped until it had had no sound for {STARVE_SECONDS} s",
                3 * quarter, 3 * quarter + STARVE_SECONDS, said=r"at [\d.]+ s: input stopped for"))
    if "vlc" in hosts:
        # VLC refuses to run as root; nobody can read the song and write the FIFO.
        as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        fifo = work / "vlc-pictures"
        os.mkfifo(fifo)
        os.chmod(fifo, 0o666)
        vlc_common = ["vlc", "-I", "dummy", "--no-video-title-show", "--aout=dummy",
                      "--play-and-exit", "--no-loop", str(song)]
        runs.append(Run(
            "vlc",
            as_user + vlc_common[:1] + [
                "--audio-visual=corvantile", f"--corvantile-module={module}",
                f"--corvantile-width={WIDTH}", f"--corvantile-height={HEIGHT}",
                "--vout=yuv", f"--yuv-file={fifo}", "--yuv-chroma=RV32"] + vlc_common[1:],
            env={"VLC_PLUGIN_PATH": str(build / "vlc"), "HOME": str(work)},
            pausable=True))
        runs[-1].fifo = fifo
        runs.append(Run(
            "vlc-without", as_user + vlc_common + ["--no-video"],
            env={"HOME": str(work)}))
    if "page" in hosts:
        driver = ROOT / "bench" / "soak_page.mjs"
        page = str(args.web / "page")  # the page's folder, as users serve it
        runs.append(Run(
            "page", ["node", str(driver), page, f"{WIDTH}x{HEIGHT}", "corvantile",
                     *(["--storm-at", f"{quarter:g}"] if faults else [])],
            reader=read_page))
        if faults:
            runs[-1].faults.append(Fault(
                "200 seeks through the seek bar", quarter, quarter + STORM_SECONDS,
                said=r"at [\d.]+ s: 200 seeks in"))
        runs.append(Run(
            "page-without", ["node", str(driver), page, f"{WIDTH}x{HEIGHT}", "without"],
            reader=read_page))
    if "obs" in hosts:
        # libobs headless on an X server of its own with Mesa's software renderer, the source
        # watching the harness's audio source, which loops the piece the song is made of.
        plugin = build / "obs" / "obs-corvantile"
        settings = json.dumps({"width": WIDTH, "height": HEIGHT, "module": str(module)})
        servers.append(Xvfb("64x64"))
        # The baseline: OBS composing the same scene with a stand-in for the source, which
        # hands OBS a frame of the same size on every video tick, as the source does.
        for name, extra in (("obs", ["--settings", settings]),
                            ("obs-without", ["--without", "--stand-in"])):
            out = work / name
            out.mkdir()
            starve = Fault(f"its audio stopped for {STARVE_SECONDS} s", 3 * quarter,
                           3 * quarter + STARVE_SECONDS, said=r"at [\d.]+ s: audio stopped for")
            if faults and name == "obs":
                extra += ["--swap-at", f"{quarter:g}",
                          "--modules", ":".join(str(path) for _, path in swaps),
                          "--step", ":".join(f"{h:g}" for h in SWAP_HOLDS)]
            if faults:
                # The baseline meets the same stop of its audio.
                extra += ["--starve-at", f"{starve.start:g}", "--gap", f"{STARVE_SECONDS:g}"]
            runs.append(Run(
                name,
                [str(build / "tests" / "obs" / "obs_harness"),
                 "--plugin", str(plugin / "bin" / "64bit" / "obs-corvantile.so"),
                 "--data", str(plugin / "data"), "--out", str(out), "--scenario", "soak",
                 "--seconds", f"{args.minutes * 60 + 120:g}", "--every", str(SAMPLE_SECONDS),
                 "--size", f"{WIDTH}x{HEIGHT}", "--fps", str(FPS),
                 "--wav", str(work / "piece.wav"), *extra],
                # OBS keeps a cache of frame buffers for an asynchronous source, a buffer
                # more whenever a burst of frames queues, and frees those unused for five
                # frames. glibc would keep each freed one resident (once a block that size has
                # been freed, it serves the next from its heap instead of from the system), so
                # that the figure would be the cache's high-water mark, not what OBS holds:
                # the threshold above which blocks come from the system and go back to it is
                # fixed below the frame's size, with the source and without it alike.
                env={"DISPLAY": servers[-1].display, "LIBGL_ALWAYS_SOFTWARE": "1",
                     "HOME": str(out), "MALLOC_MMAP_THRESHOLD_": str(1 << 20)},
                reader=read_obs))
            runs[-1].keep.append(out / "log.txt")  # OBS's own log
            if faults:
                if name == "obs":
                    runs[-1].faults += module_swap(quarter, swaps)
                runs[-1].faults.append(starve)
    if "audacious" in hosts:
        # Audacious itself with its Qt interface, from the build's folder laid out like an
        # installation (its test output, paced by a clock of its own, plays the sound), each on
        # an X server of its own. A first start enables the plug-in at 1280x720 and quits; the
        # probe then reports the plug-in's blocks drawn every 10 s. Without Corvantile, the same
        # Audacious in a configuration where the plug-in was never enabled.
        program = audacious_tree(build) / "bin" / "audacious"
        for name in ("audacious", "audacious-without"):
            servers.append(Xvfb("2048x1024"))
            env = audacious_env(work, name, servers[-1].display)
            if name == "audacious":
                status = work / name / "status"
                subprocess.run([str(program), "--qt"], env=dict(os.environ, **env,
                               CORVANTILE_WIDGET_PROBE="enable"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
                said = status.read_text().strip() if status.exists() else "no status"
                if said != "enabled":
                    raise RuntimeError(f"Audacious did not enable the plug-in: {said}")
                log("Audacious: the plug-in enabled in a fresh configuration")
                if faults:
                    # Back to the setting's default: empty.
                    default_swaps = swaps[:2] + [("the default again", "")]
                    env.update(CORVANTILE_WIDGET_PROBE_SWAP_AT=f"{quarter:g}",
                               CORVANTILE_WIDGET_PROBE_MODULES=":".join(
                                   str(p) for _, p in default_swaps),
                               CORVANTILE_WIDGET_PROBE_HOLDS=":".join(f"{h:g}" for h in SWAP_HOLDS))
            runs.append(Run(name, [str(program), "--qt", str(song)],
                            env=dict(env, CORVANTILE_WIDGET_PROBE="soak"),
                            reader=read_audacious))
            if faults and name == "audacious":
                runs[-1].faults += module_swap(quarter, default_swaps)
    return runs

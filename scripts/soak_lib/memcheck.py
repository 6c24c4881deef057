"""The memory check: a short soak of play (SDL's dummy drivers), the element's pipeline and VLC
under valgrind's memcheck, each playing the music to its end, and play's AddressSanitizer build
natively; nothing definitely lost and no memory error through Corvantile's code passes."""

import datetime
import os
import re
import shutil
import signal
import subprocess
import time

from . import FPS, HEIGHT, ROOT, WIDTH, log
from .hosts import make_input

# Where a stack passes through Corvantile's own code: the host program, the plug-ins, the module.
OURS = re.compile(r"corvantile|Corvantile|host/(play|media|loader|render|options)/|gstreamer/gst_|"
                  r"vlc/(visualization|corvantile_vlc)|/draw/|/plugin/|/color/")


# Frames of the allocator and of libc's copying helpers, above the code that asked for memory.
ALLOCATOR = re.compile(r"vgpreload_|: (malloc|calloc|realloc|strdup|strndup|memalign|"
                       r"posix_memalign|operator new)")


def valgrind_findings(text):
    """(definitely lost bytes, [blocks of our code]) from a memcheck log: the records definitely
    lost whose memory our code asked for, and the memory errors in our code (the first frame
    below the allocator, or the top frame of an error, is Corvantile's)."""
    lost = 0
    for m in re.finditer(r"definitely lost: ([\d,]+) bytes", text):
        lost = max(lost, int(m[1].replace(",", "")))
    ours = []
    for block in re.split(r"\n==\d+== \n", text):
        lines = [re.sub(r"^==\d+== ", "", line) for line in block.strip().splitlines()]
        if not lines:
            continue
        if not re.search(r"definitely lost in loss record|Invalid (read|write|free)|"
                         r"uninitialised|Mismatched free|overlap", lines[0]):
            continue
        frames = [line for line in lines if re.match(r"\s*(at|by) 0x", line)]
        asked = next((f for f in frames if not ALLOCATOR.search(f)), "")
        if OURS.search(asked):
            ours.append("\n".join(lines))
    return lost, ours


def check_memory(args, out_dir, work):
    build = args.build
    host = build / "corvantile-host"
    module = build / "Corvantile.so"
    seconds = args.minutes * 60
    log(f"making {args.minutes:g} minutes of music")
    song = make_input(work, seconds, exact=True)
    os.chmod(song, 0o644)
    os.chmod(work, 0o777)  # VLC runs as nobody and writes its log here
    supp = ROOT / "tests" / "gstreamer" / "valgrind.supp"

    def valgrind(name):
        return ["valgrind", "--leak-check=full", "--show-leak-kinds=definite",
                "--errors-for-leak-kinds=definite", f"--suppressions={supp}", "--num-callers=40",
                # Frames in a plug-in VLC unloads before exit keep their names.
                "--keep-debuginfo=yes",
                f"--log-file={work / (name + '.valgrind')}"]

    jobs = []
    hosts = [h.strip() for h in args.hosts.split(",") if h.strip()]
    if "play" in hosts:
        jobs.append(("play", valgrind("play") + [
            str(host), "play", "--stats", "--size", f"{WIDTH}x{HEIGHT}", "--fps", str(FPS),
            str(song)], {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}))
        asan = ROOT / "build" / "asan" / "corvantile-host"
        if asan.exists():
            jobs.append(("play-asan", [
                str(asan), "play", "--stats", "--size", f"{WIDTH}x{HEIGHT}", "--fps", str(FPS),
                "--plugin", str(asan.parent / "Corvantile.so"), str(song)],
                {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                 "ASAN_OPTIONS": "detect_leaks=1:exitcode=99",
                 "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}))
        else:
            log(f"no {asan}: the AVX-512 path is not checked (cmake --preset asan && "
                "cmake --build --preset asan --target corvantile-host Corvantile)")
    if "gstreamer" in hosts:
        pipeline = (
            f"filesrc location={song} ! decodebin ! tee name=t "
            "t. ! queue ! audioconvert ! fakesink sync=true "
            f"t. ! queue ! audioconvert ! corvantile module={module} ! "
            f"video/x-raw,width={WIDTH},height={HEIGHT},framerate={FPS}/1 ! fakesink sync=true")
        jobs.append(("gstreamer", valgrind("gstreamer") + ["gst-launch-1.0", "-q",
                     *pipeline.split()], {"GST_PLUGIN_PATH": str(build / "gstreamer")}))
    if "vlc" in hosts:
        as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
        jobs.append(("vlc", as_user + valgrind("vlc") + [
            "vlc", "-I", "dummy", "--no-video-title-show", "--aout=dummy", "--play-and-exit",
            "--audio-visual=corvantile", f"--corvantile-module={module}",
            f"--corvantile-width={WIDTH}", f"--corvantile-height={HEIGHT}", "--vout=yuv",
            "--yuv-file=/dev/null", "--yuv-chroma=RV32", str(song)],
            {"VLC_PLUGIN_PATH": str(build / "vlc"), "HOME": str(work)}))
    if not jobs:
        log("--check-memory covers play, gstreamer and vlc; none was chosen")
        return 2

    log(f"running {', '.join(j[0] for j in jobs)} on {args.minutes:g} minutes of music, each to "
        f"its end; results in {out_dir}")
    procs = []
    for name, argv, env in jobs:
        logf = open(out_dir / f"{name}.log", "w")
        procs.append((name, subprocess.Popen(argv, env=dict(os.environ, **env), cwd=work,
                                             stdin=subprocess.DEVNULL, stdout=logf,
                                             stderr=subprocess.STDOUT, start_new_session=True),
                      logf, time.monotonic()))
    # Valgrind runs the hosts many times slower: they drop frames, but end with the music.
    limit = seconds * 5 + 600
    results = []
    for name, proc, logf, began in procs:
        try:
            status = proc.wait(max(1, limit - (time.monotonic() - began)))
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGINT)
            try:
                status = proc.wait(120)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                status = proc.wait()
            log(f"{name} did not end within {limit:.0f} s; stopped")
        logf.close()
        minutes = (time.monotonic() - began) / 60
        notes = []
        if name.endswith("-asan"):
            text = (out_dir / f"{name}.log").read_text(errors="replace")
            lost = sum(int(m[1]) for m in re.finditer(r"Direct leak of (\d+) byte", text))
            ours = [b for b in re.split(r"\n\n", text)
                    if re.search(r"ERROR: (Address|Leak)Sanitizer|runtime error", b)]
            tool = "ASan+LSan (native, AVX-512 path)"
        else:
            path = work / f"{name}.valgrind"
            text = path.read_text(errors="replace") if path.exists() else ""
            if path.exists():
                shutil.copy(path, out_dir / f"{name}.valgrind")
            lost, ours = valgrind_findings(text)
            tool = "valgrind memcheck"
            summary = re.findall(r"ERROR SUMMARY: (\d+) errors", text)
            if not summary:
                notes.append("no valgrind summary")
            elif int(summary[-1]) and not ours:
                notes.append(f"{summary[-1]} errors, none through our code")
        if status != 0:
            notes.append(f"exit status {status}")
        if ours:
            notes.append(f"{len(ours)} findings through our code")
            (out_dir / f"{name}.ours.txt").write_text("\n\n".join(ours) + "\n")
        ok = status == 0 and not ours
        results.append((name, tool, ok, round(minutes, 1), lost, len(ours), "; ".join(notes) or "—"))

    table = [
        f"Memory check of {args.minutes:g} minutes of music at {WIDTH}x{HEIGHT}, "
        f"{datetime.date.today()}, {os.cpu_count()} cores.",
        "",
        "| host | tool | result | ran (min) | definitely lost, all code (bytes) | "
        "findings through our code | notes |",
        "|---|---|---|---|---|---|---|",
    ]
    for name, tool, ok, minutes, lost, n_ours, notes in results:
        table.append(f"| {name} | {tool} | {'pass' if ok else 'FAIL'} | {minutes} | {lost} | "
                     f"{n_ours} | {notes} |")
    (out_dir / "memory-check.md").write_text("\n".join(table) + "\n")
    print("\n".join(table))
    for name, _, ok, _, _, _, notes in results:
        print(f"memory {name}: {'pass' if ok else 'FAIL'}: {notes}")
    return 0 if all(r[2] for r in results) else 1

"""The processes under watch: their resident memory and processor time (the whole process tree),
the counters their output reports, and the X servers some of them draw on."""

import os
import re
import shutil
import signal
import subprocess
import threading
import time

from . import FRAME_BYTES, log


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("ascii", "replace")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2 :].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def tree_usage(pid):
    """Resident KiB and processor seconds of pid and everything below it."""
    rss = 0
    ticks = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
            fields = stat[stat.rfind(")") + 2 :].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return rss, ticks / os.sysconf("SC_CLK_TCK")


class Fault:
    """A fault a host meets mid-run: what it is, from when to when (seconds since the host
    started), and the line the host prints once it has met it (or, for one the soak applies
    itself, by_soak, the soak's own line once applied); the lines that said so."""

    def __init__(self, what, start, end, said=None, by_soak=False):
        self.what = what
        self.start = start
        self.end = end
        self.said = re.compile(said) if said else None
        self.lines = []
        self.by_soak = by_soak  # applied by the soak itself, which keeps a line once it has


class Run:
    """One program under watch: its samples, and the counters its output reports."""

    def __init__(self, name, argv, env=None, cwd=None, reader=None, pausable=False):
        self.name = name
        self.argv = argv
        self.env = dict(os.environ, **(env or {}))
        self.cwd = cwd
        self.reader = reader  # (line) -> dict of counters, or None
        self.pausable = pausable
        self.samples = []  # (seconds, rss KiB, cpu s, frames, dropped, extra)
        self.counters = {}
        self.reports = []  # (seconds, frames) as each report of its frames came
        self.lines = []
        self.proc = None
        self.started = 0.0
        self.paused = None  # (from, to) in seconds since start
        self.crashed = False
        self.keep = []  # files the program writes, copied beside its log once it has stopped
        self.faults = []  # the Faults it meets mid-run

    def start(self, out_dir):
        self.log_path = out_dir / f"{self.name}.log"
        self.proc = subprocess.Popen(
            self.argv,
            env=self.env,
            cwd=self.cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        self.started = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with open(self.log_path, "w") as logf:
            for raw in self.proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                logf.write(line + "\n")
                self.lines.append(line)
                del self.lines[:-50]
                if self.reader:
                    got = self.reader(line)
                    if got:
                        self.counters.update(got)
                        if "frames" in got:
                            self.reports.append((time.monotonic() - self.started, got["frames"]))
                for fault in self.faults:
                    if fault.said and fault.said.search(line):
                        fault.lines.append(line)
                        log(f"{self.name}: {line}")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def sample(self):
        t = time.monotonic() - self.started
        # The tree below the process a host's driver names (Chromium's, not the driver's).
        watched = self.counters.get("pid", self.proc.pid)
        rss, cpu = tree_usage(watched) if self.alive() else (0, 0.0)
        self.samples.append(
            (
                round(t, 1),
                rss,
                round(cpu, 2),
                self.counters.get("frames"),
                self.counters.get("dropped"),
                self.counters.get("heap"),
            )
        )

    def signal_tree(self, sig):
        try:
            os.killpg(self.proc.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, grace=15):
        if not self.alive():
            return self.proc.returncode if self.proc else None
        self.signal_tree(signal.SIGINT)
        try:
            self.proc.wait(grace)
        except subprocess.TimeoutExpired:
            self.signal_tree(signal.SIGKILL)
            self.proc.wait()
        time.sleep(0.5)  # the reader takes the last lines
        return self.proc.returncode

    def keep_files(self, out_dir):
        for path in self.keep:
            if path.exists():
                shutil.copy(path, out_dir / f"{self.name}-{path.name}")


class FrameCounter:
    """Counts whole pictures written into a FIFO (VLC's raw picture output)."""

    def __init__(self, path, counters):
        self.path = path
        self.bytes = 0
        self.counters = counters
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with open(self.path, "rb", buffering=0) as f:
            while True:
                chunk = f.read(1 << 22)
                if not chunk:
                    return
                self.bytes += len(chunk)
                self.counters["frames"] = self.bytes // FRAME_BYTES


class Xvfb:
    """A virtual X server of its own for a host; `display` is its name (":N")."""

    def __init__(self, size):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten",
             "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as said:
            number = said.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb gave no display number")
        self.display = f":{number}"

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

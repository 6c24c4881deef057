"""Judging each host's samples, and writing them: a CSV per host, the summary table and the
memory plot."""

import csv
import datetime
import os
import statistics
import subprocess

from . import GROWTH_LIMIT_KIB, HEIGHT, PAUSE_SECONDS, SAMPLE_SECONDS, WIDTH
from .hosts import TIMELINE


def growth(samples):
    """The median of the last minute's samples less that of the first minute after settling: a
    garbage-collected heap swings by megabytes from sample to sample, a leak does not come back
    down."""
    if not samples:
        return 0
    window = max(1, min(6, len(samples) // 3))
    first = statistics.median(s[1] for s in samples[:window])
    last = statistics.median(s[1] for s in samples[-window:])
    return int(last - first)


def settled_samples(run, settle):
    return [s for s in run.samples if s[0] >= settle and s[1] > 0]


def judge(run, baseline, settle):
    notes = []
    ok = True
    settled = settled_samples(run, settle)
    grow = growth(settled)
    limit = GROWTH_LIMIT_KIB
    base_grow = None
    if baseline is not None:
        base_grow = growth(settled_samples(baseline, settle))
        limit += max(base_grow, 0)
    if not settled:
        ok = False
        notes.append("no sample after settling")
    elif grow > limit:
        ok = False
        notes.append(f"memory grew {grow} KiB after the 5th minute (limit {limit} KiB)")
    heaps = [s[5] for s in settled if s[5] is not None]
    heap_window = max(1, min(6, len(heaps) // 3))
    heap_grow = (int(statistics.median(heaps[-heap_window:]) -
                     statistics.median(heaps[:heap_window])) // 1024 if heaps else None)
    if heap_grow is not None and heap_grow > GROWTH_LIMIT_KIB:
        ok = False
        notes.append(f"JS heap grew {heap_grow} KiB after settling")

    # Alive: in every 10 s, frames or processor time advance (the paused stretch aside).
    stalls = 0
    for a, b in zip(run.samples, run.samples[1:]):
        if run.paused and b[0] >= run.paused[0] and a[0] <= run.paused[1] + SAMPLE_SECONDS:
            continue
        frames_moved = a[3] is not None and b[3] is not None and b[3] > a[3]
        if not frames_moved and b[2] <= a[2]:
            stalls += 1
    if stalls:
        ok = False
        notes.append(f"{stalls} sample periods with no progress")

    frames = run.counters.get("frames")
    dropped = run.counters.get("dropped", 0) or 0
    ran = run.samples[-1][0] if run.samples else 0
    timeline = TIMELINE.get(run.name)
    if frames == 0:
        ok = False
        notes.append("drew no frame")
    elif timeline and frames is None:
        ok = False
        notes.append("reported no frames")
    elif timeline:
        # play's clock and the pipeline's run on through a stop, so its frames come late and are
        # dropped or drawn then; VLC's audio output stops with it, so the stopped seconds are
        # never asked for.
        lost = PAUSE_SECONDS if run.paused and timeline["loses_pause"] else 0
        counted = [s for s in run.samples if s[3] is not None]
        if len(counted) >= 2:
            # A host that reports as it goes is held over the samples, its start-up aside.
            first, last = counted[0], counted[-1]
            span = last[0] - first[0]
            got = last[3] - first[3]
            if timeline["drops_asked"]:
                got += (last[4] or 0) - (first[4] or 0)
        else:
            span, got = ran, frames + (dropped if timeline["drops_asked"] else 0)
        asked = (span - lost) * timeline["rate"]
        if abs(got - asked) > 3 * timeline["rate"] + 0.01 * asked:
            ok = False
            what = "drawn or dropped" if timeline["drops_asked"] else "drawn"
            notes.append(f"{got} frames {what} for about {asked:.0f} asked")
    # Each fault met (the host said so, where it says), and drawing again after it: its frames
    # advance over the 20 s after the first report of them once the fault has ended. Reports
    # are taken as they came (a host that reports every 10 s may report late after a fault it
    # met on the same thread); a count the soak reads itself (VLC's pictures) as sampled.
    reports = run.reports or [(s[0], s[3]) for s in run.samples if s[3] is not None]
    for f in run.faults:
        if (f.said or f.by_soak) and not f.lines:
            ok = False
            notes.append(f"no sign of the fault: {f.what}")
        after = [r for r in reports if r[0] >= f.end]
        if len(after) >= 2 and not any(
                n > after[0][1] for t, n in after if t <= after[0][0] + 2 * SAMPLE_SECONDS):
            ok = False
            notes.append(f"drew nothing in the 20 s after the fault: {f.what}")
    if run.name == "play" and "final" not in run.counters:
        ok = False
        notes.append("no closing stats line")
    if run.crashed:
        ok = False
        notes.append(f"ended by itself with status {run.proc.returncode}")
    return {
        "host": run.name,
        "ok": ok,
        "minutes": round(ran / 60, 1),
        "rss_start": settled[0][1] if settled else 0,
        "rss_max": max(s[1] for s in settled) if settled else 0,
        "growth": grow,
        "baseline_growth": base_grow,
        "heap_growth": heap_grow,
        "frames": frames,
        "dropped": dropped,
        "underruns": run.counters.get("underruns"),
        "notes": "; ".join(notes) or "—",
    }


def write_csv(out_dir, run, settle):
    settled = settled_samples(run, settle)
    origin = settled[0][1] if settled else 0
    with open(out_dir / f"{run.name}.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["seconds", "rss_kib", "cpu_seconds", "frames", "dropped", "js_heap_bytes",
                    "rss_growth_kib"])
        for x in run.samples:
            w.writerow([*x, x[1] - origin if x[0] >= settle and x[1] > 0 else ""])


def when(seconds):
    """A time in seconds as the summary and the log give it: to a tenth, no trailing zeros."""
    return f"{round(seconds, 1):g}"


def summary(results, minutes, loads, runs=()):
    load = sum(loads) / len(loads) if loads else 0.0
    table = [
        f"Soak of {minutes:g} minutes at {WIDTH}x{HEIGHT}, {datetime.date.today()}, "
        f"{os.cpu_count()} cores, mean load {load:.1f} (1-minute average, sampled every 10 s).",
        "",
        "| host | result | ran (min) | RSS at 5 min (KiB) | max after (KiB) | growth (KiB) | "
        "without Corvantile (KiB) | JS heap growth (KiB) | frames | dropped | underruns | notes |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]

    def cell(value):
        return "" if value is None else value

    for s in results:
        table.append(
            f"| {s['host']} | {'pass' if s['ok'] else 'FAIL'} | {s['minutes']} | {s['rss_start']} "
            f"| {s['rss_max']} | {s['growth']} | {cell(s['baseline_growth'])} | "
            f"{cell(s['heap_growth'])} | {cell(s['frames'])} | {s['dropped']} | "
            f"{cell(s['underruns'])} | {s['notes']} |")
    # The faults met mid-run, baselines' too (OBS's without Corvantile meets the same audio).
    met = [(r.name, [(f.start, f.what, not (f.said or f.by_soak) or bool(f.lines)) for f in r.faults])
           for r in runs if r.faults]
    if met:
        table += ["", "Faults met mid-run (seconds since the host started):", ""]
        for name, faults in met:
            table.append(f"- {name}: " + "; ".join(
                f"at {when(start)} s, {what}{'' if seen else ' (no sign of it)'}"
                for start, what, seen in faults))
    return "\n".join(table) + "\n"


def plot(out_dir, runs, settle):
    """Three panels: each host's resident memory (log scale, the hosts differ a thousandfold),
    then its growth since the settling time, which is what is judged: the players' hosts apart
    from the browser, whose own growth (with Corvantile or without) is a hundred times theirs."""
    files = [(r.name, out_dir / f"{r.name}.csv") for r in runs]

    def lines(column, pick):
        return ", ".join(f"'{path}' skip 1 using ($1/60):{column} with lines lw 2 title '{name}'"
                         for name, path in files if pick(name))

    absolute = lines("($2/1024)", lambda name: True)
    players = lines("7", lambda name: not name.startswith("page"))
    browser = lines("($7/1024)", lambda name: name.startswith("page"))
    minute = f"{settle / 60:g}"
    panels = [("Resident memory of each host (its whole process tree)", "MiB", absolute, True)]
    if players:
        panels.append((f"Growth since minute {minute}: the players (limit 1024 KiB; VLC, OBS, "
                       "Audacious: 1024 KiB above the same without Corvantile)", "KiB", players,
                       False))
    if browser:
        panels.append((f"Growth since minute {minute}: headless Chromium with the page and "
                       "without it", "MiB", browser, False))
    script = out_dir / "memory.gp"
    commands = [
        f"set terminal pngcairo size 1100,{370 * len(panels)} font 'DejaVu Sans,10'",
        f"set output '{out_dir / 'memory.png'}'",
        "set datafile separator ','",
        "set datafile missing ''",
        "set key outside right",
        "set grid",
        f"set multiplot layout {len(panels)},1",
    ]
    for i, (title, unit, series, log_scale) in enumerate(panels):
        commands += [f"set title '{title}'", f"set ylabel '{unit}'",
                     "set logscale y" if log_scale else "unset logscale y"]
        if i == len(panels) - 1:
            commands.append("set xlabel 'minutes'")
        commands.append(f"plot {series}")
    commands.append("unset multiplot")
    script.write_text("\n".join(commands) + "\n")
    subprocess.run(["gnuplot", str(script)], check=False)

#!/usr/bin/env python3
"""scripts/soak's judging of a host's samples, on made-up runs: memory against its limit and its
baseline, drawing again after a fault (its frames as reported, when they came), a fault the host
never said it met."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))

from soak_lib.procs import Fault, Run  # noqa: E402
from soak_lib.report import judge  # noqa: E402

SETTLE = 300


def made_run(name="audacious", seconds=900, rss=lambda t: 100000, frames=lambda t: int(t * 30.3),
             late=None):
    """A host sampled every 10 s, reporting its frames every 10 s just before each sample, except
    the reports `late` maps to the times they came."""
    run = Run(name, [])
    for t in range(10, seconds + 1, 10):
        run.samples.append((float(t), rss(t), t * 0.1, frames(t), 0, None))
        said = (late or {}).get(t, t - 0.2)
        run.reports.append((said, frames(t)))
    # A sample reads the count reported last before it.
    run.samples = [(t, r, c, max([n for s, n in run.reports if s <= t], default=0), d, h)
                   for t, r, c, _, d, h in run.samples]
    run.counters = {"frames": frames(seconds), "dropped": 0}
    return run


def swap_at(run, start, end, said=True):
    fault = Fault("module set to another module", start, end, said=r"module set to")
    if said:
        fault.lines.append(f"at {start} s: module set to another module")
    run.faults.append(fault)
    return run


class Judge(unittest.TestCase):
    def test_cases(self):
        drawing_stops = lambda t: int(min(t, 610) * 30.3)  # noqa: E731
        cases = [
            ("flat and drawing", made_run(), None, []),
            ("grows 2 MiB after settling", made_run(rss=lambda t: 100000 + (2048 if t > 600 else 0)),
             None, ["memory grew 2048 KiB"]),
            ("grows 2 MiB beside a baseline that grows 1.5 MiB",
             made_run(rss=lambda t: 100000 + (2048 if t > 600 else 0)),
             made_run(rss=lambda t: 100000 + (1536 if t > 600 else 0)), []),
            # The reporting thread met the fault: the report due at 610 s comes as the fault
            # ends, the next after the sample at 620 s, which reads the same count as the one
            # at 610 s; the reports advance all the same.
            ("reports late after a fault",
             swap_at(made_run(late={610: 607.7, 620: 620.3}), 600, 607.5), None, []),
            ("draws nothing after a fault",
             swap_at(made_run(frames=drawing_stops), 600, 607.5), None,
             ["drew nothing in the 20 s after the fault: module set to another module"]),
            ("never says it met the fault",
             swap_at(made_run(), 600, 607.5, said=False), None,
             ["no sign of the fault: module set to another module"]),
        ]
        for what, run, baseline, wanted in cases:
            with self.subTest(what):
                got = judge(run, baseline, SETTLE)
                for note in wanted:
                    self.assertIn(note, got["notes"])
                self.assertEqual(got["ok"], not wanted, got["notes"])


if __name__ == "__main__":
    unittest.main()

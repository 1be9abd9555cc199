#!/usr/bin/env python3
"""bench/report.py's verdicts over made-up runs: every target met, one missed, one row not
measured, and the measured limit as the formula gives it. No timing is done here."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report.py")
sys.path.insert(0, os.path.dirname(REPORT))
import report  # noqa: E402


def bench(name, **counters):
    return dict(run_name=name + "/manual_time", aggregate_name="median", repetitions=3, **counters)


def passing_run():
    """A run in which every target is met."""
    b = []
    for ch in (1, 2, 8, 64):
        b.append(bench(f"builds/ch:{ch}/frames:512", shipped=1.0, release=1.0,
                       **{"shipped:release": 1.01}))
        for f in (32, 128, 512, 4096):
            b.append(bench(f"process/ch:{ch}/frames:{f}", kernel=2.0 / ch,
                           **{"reference:kernel": 9.0, "faust:kernel": 9.0,
                              "autowah:kernel": 30.0, "baseline:kernel": 1.2}))
    b += [bench("limit/follower", **{"ns/frame": 1.0}),
          bench("limit/recursion", **{"ns/frame": 2.0}),
          bench("limit/coefficients", **{"ns/frame": 0.5}),
          bench("limit/filter", **{"ns/frame x4": 0.2, "ns/frame x16": 0.6})]
    for f, pct in ((32, 9.0), (128, 2.0), (512, 1.0)):
        b.append(bench(f"adapter/ch:2/frames:{f}", **{"overhead %": pct, "overhead ns": 50.0}))
    return {"context": {"num_cpus": 1, "mhz_per_cpu": 1, "load_avg": []}, "benchmarks": b}


def lv2_run(peer_over_gloamer):
    return {"blocks": [512], "cpu": 0, "repetitions": 3, "frames": 1000, "plugins": [
        {"name": "Gloamer Stereo", "channels": 2, "gloamer": True, "mode": None,
         "ns_per_frame": {"512": 5.0}, "over_gloamer_stereo": {"512": 1.0}},
        {"name": "Peer", "channels": 1, "gloamer": False, "mode": None,
         "ns_per_frame": {"512": 5.0 * peer_over_gloamer},
         "over_gloamer_stereo": {"512": peer_over_gloamer}}]}


class Verdicts(unittest.TestCase):
    def run_report(self, run, lv2):
        with tempfile.TemporaryDirectory() as d:
            results = os.path.join(d, "results.json")
            with open(results, "w") as f:
                json.dump(run, f)
            args = [sys.executable, "-B", REPORT, results]
            if lv2 is not None:
                path = os.path.join(d, "lv2.json")
                with open(path, "w") as f:
                    json.dump(lv2, f)
                args += ["--lv2", path]
            out = subprocess.run(args, capture_output=True, text=True)
            return out.returncode, out.stdout

    def test_all_met(self):
        code, out = self.run_report(passing_run(), lv2_run(3.0))
        self.assertEqual(code, 0, out)
        self.assertNotIn("MISSED", out)

    def test_a_miss_or_a_row_not_measured_fails(self):
        cases = []
        slow = passing_run()
        for b in slow["benchmarks"]:
            if b["run_name"].startswith("process/ch:2/frames:512"):
                b["faust:kernel"] = 3.9
        cases.append(("Faust 2 ch", slow, lv2_run(3.0), "MISSED"))
        cases.append(("lv2 peer", passing_run(), lv2_run(1.9), "MISSED"))
        cases.append(("lv2 skipped", passing_run(), {"skipped": "no bundle"}, "NOT MEASURED"))
        unmeasured = passing_run()
        unmeasured["benchmarks"] = [b for b in unmeasured["benchmarks"]
                                    if not b["run_name"].startswith("builds/ch:64")]
        cases.append(("a Release build row missing", unmeasured, lv2_run(3.0), "NOT MEASURED"))
        for what, run, lv2, verdict in cases:
            with self.subTest(what):
                code, out = self.run_report(run, lv2)
                self.assertEqual(code, 1, out)
                self.assertIn(verdict, out)


class Limit(unittest.TestCase):
    def test_formula(self):
        medians = {b["run_name"].replace("/manual_time", ""): b
                   for b in passing_run()["benchmarks"]}
        r = report.Report(medians)
        # 1 ch: the recursion (2.0) binds over 0.5 + 0.2.
        self.assertEqual(r.limit(1), (2.0, "filter recursion"))
        # 64 ch: 0.5 + min(16 x 0.2, 4 x 0.6) = 2.9, the narrowest width losing to the widest.
        per_frame, binding = r.limit(64)
        self.assertAlmostEqual(per_frame, 2.9)
        self.assertEqual(binding, "arithmetic")
        # kernel 2/64 ns per channel-frame over 2.9/64.
        self.assertAlmostEqual(r.over_limit(64, 512), 2.0 / 2.9)


if __name__ == "__main__":
    unittest.main()

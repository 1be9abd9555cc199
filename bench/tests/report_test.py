#!/usr/bin/env python3
"""bench/report.py's verdicts over made-up runs: every target met, one missed, one row not
measured, and the measured limits and the dispatch as the formulas give them. No timing is
done here."""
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
            b.append(bench(f"process/ch:{ch}/frames:{f}", kernel=(2.4 if f == 32 else 2.0) / ch,
                           **{"reference:kernel": 13.0, "faust:kernel": 13.0,
                              "autowah:kernel": 30.0, "baseline:kernel": 1.8,
                              "avx2:kernel": 1.1}))
    b += [bench("limit/follower", **{"ns/frame": 1.0}),
          bench("limit/recursion", **{"ns/frame": 2.0}),
          bench("limit/coefficients", **{"ns/frame": 0.5}),
          bench("limit/filter", **{"ns/frame x4": 0.2, "ns/frame x16": 0.6}),
          bench("limit/movement", **{"ns/frame x4": 0.1, "ns/frame x16": 0.2})]
    for f, pct in ((32, 9.0), (128, 2.0), (512, 1.0)):
        b.append(bench(f"adapter/full/ch:2/frames:{f}",
                       **{"overhead %": pct, "overhead ns": 20.0}))
    b += [bench("adapter/input/ch:2/frames:32", **{"overhead ns": 8.0}),
          bench("adapter/events/ch:2/frames:32", **{"overhead ns": 6.0, "ns each": 2.0}),
          bench("adapter/notification/ch:2/frames:32", **{"overhead ns": 4.0}),
          bench("lv2/run/ch:2/frames:32", **{"overhead ns": 7.0})]
    return {"context": {"num_cpus": 1, "mhz_per_cpu": 1, "load_avg": []}, "benchmarks": b}


def lv2_run(peer_over_gloamer, manual_peer=None):
    """Gloamer against one envelope-following peer, and a wah left in manual mode if given."""
    peers = [{"name": "Peer", "channels": 1, "gloamer": False, "mode": None,
              "ns_per_frame": {"512": 5.0 * peer_over_gloamer},
              "over_gloamer_stereo": {"512": peer_over_gloamer}}]
    if manual_peer is not None:
        peers.append({"name": "Wah", "channels": 1, "gloamer": False, "mode": "manual",
                      "ns_per_frame": {"512": 5.0 * manual_peer},
                      "over_gloamer_stereo": {"512": manual_peer}})
    return {"blocks": [512], "cpu": 0, "repetitions": 3, "frames": 1000, "plugins": [
        {"name": "Gloamer Stereo", "channels": 2, "gloamer": True, "mode": None,
         "ns_per_frame": {"512": 5.0}, "over_gloamer_stereo": {"512": 1.0}}] + peers}


def with_counter(run, prefix, **counters):
    for b in run["benchmarks"]:
        if b["run_name"].startswith(prefix):
            b.update(counters)
    return run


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
        # A wah that follows no envelope in the race is no rival, however fast.
        code, out = self.run_report(passing_run(), lv2_run(3.0, manual_peer=1.5))
        self.assertEqual(code, 0, out)
        self.assertNotIn("MISSED", out)

    def test_a_miss_or_a_row_not_measured_fails(self):
        cases = [
            ("Faust 2 ch", with_counter(passing_run(), "process/ch:2/frames:512",
                                        **{"faust:kernel": 5.9}), lv2_run(3.0), "MISSED"),
            ("a narrower path faster", with_counter(passing_run(), "process/ch:1/frames:32",
                                                    **{"avx2:kernel": 0.97}),
             lv2_run(3.0), "MISSED"),
            ("short blocks", with_counter(passing_run(), "process/ch:1/frames:32",
                                          kernel=2.9), lv2_run(3.0), "MISSED"),
            ("an event", with_counter(passing_run(), "adapter/events", **{"ns each": 5.5}),
             lv2_run(3.0), "MISSED"),
            ("LV2 run", with_counter(passing_run(), "lv2/run", **{"overhead ns": 10.5}),
             lv2_run(3.0), "MISSED"),
            ("lv2 peer", passing_run(), lv2_run(2.9), "MISSED"),
            ("lv2 skipped", passing_run(), {"skipped": "no bundle"}, "NOT MEASURED"),
        ]
        unmeasured = passing_run()
        unmeasured["benchmarks"] = [b for b in unmeasured["benchmarks"]
                                    if not b["run_name"].startswith("builds/ch:64")]
        cases.append(("a Release build row missing", unmeasured, lv2_run(3.0), "NOT MEASURED"))
        no_notification = passing_run()
        no_notification["benchmarks"] = [b for b in no_notification["benchmarks"]
                                         if not b["run_name"].startswith("adapter/notification")]
        cases.append(("the notification row missing", no_notification, lv2_run(3.0),
                      "NOT MEASURED"))
        for what, run, lv2, verdict in cases:
            with self.subTest(what):
                code, out = self.run_report(run, lv2)
                self.assertEqual(code, 1, out)
                self.assertIn(verdict, out)


class Limit(unittest.TestCase):
    def report(self, run=None):
        medians = {b["run_name"].replace("/manual_time", ""): b
                   for b in (run or passing_run())["benchmarks"]}
        return report.Report(medians)

    def test_formula(self):
        r = self.report()
        # 1 ch: the recursion (2.0) binds over 0.5 + 0.2.
        self.assertEqual(r.limit(1), (2.0, "filter recursion"))
        # 64 ch: 0.5 + min(16 x 0.2, 4 x 0.6) = 2.9, the narrowest width losing to the widest.
        per_frame, binding = r.limit(64)
        self.assertAlmostEqual(per_frame, 2.9)
        self.assertEqual(binding, "arithmetic")
        # kernel 2/64 ns per channel-frame over 2.9/64.
        self.assertAlmostEqual(r.over_limit(64, 512), 2.0 / 2.9)

    def test_the_moves_count_at_the_arithmetics_width(self):
        r = self.report()
        # 64 ch: 0.5 + min(16 x (0.2 + 0.1), 4 x (0.6 + 0.2)) = 3.7.
        per_frame, binding = r.limit(64, moves=True)
        self.assertAlmostEqual(per_frame, 3.7)
        self.assertEqual(binding, "arithmetic and moves")
        self.assertAlmostEqual(r.over_limit(64, 512, moves=True), 2.0 / 3.7)
        # 1 ch: 0.5 + 0.3 stays under the recursion.
        self.assertEqual(r.limit(1, moves=True), (2.0, "filter recursion"))

    def test_dispatch(self):
        self.assertEqual(self.report().dispatch(2, 512), (1.0, "kernel"))
        faster = with_counter(passing_run(), "process/ch:8/frames:32", **{"avx2:kernel": 0.95})
        worst, path = self.report(faster).dispatch(8, 32)
        self.assertAlmostEqual(worst, 1.0 / 0.95)
        self.assertEqual(path, "avx2")


if __name__ == "__main__":
    unittest.main()

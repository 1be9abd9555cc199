#!/usr/bin/env python3
"""Prints every performance target with its goal and the tables behind them, from a
gloamer-bench JSON run (medians of repetitions) and, when given, bench/lv2race.py's JSON.
Exits 1 when a target is missed or could not be measured."""
import argparse
import json
import math
import re
import sys

CHANNELS = (1, 2, 8, 64)
FRAMES = (32, 128, 512, 4096)


def load(path):
    with open(path) as f:
        run = json.load(f)
    medians = {}
    for b in run["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            continue
        medians[re.sub(r"/manual_time$", "", b["run_name"])] = b
    errors = {re.sub(r"/manual_time$", "", b["run_name"]): b.get("error_message", "")
              for b in run["benchmarks"] if b.get("error_occurred")}
    return run["context"], medians, errors


def fmt(x, pattern):
    return "-" if x is None else format(x, pattern)


class Report:
    def __init__(self, medians):
        self.m = medians
        self.rows = []

    def value(self, name, counter):
        b = self.m.get(name)
        return None if b is None else b.get(counter)

    def race(self, ch, frames, counter):
        return self.value(f"process/ch:{ch}/frames:{frames}", counter)

    def target(self, what, measured, goal, ok, why_missing="its benchmark did not run"):
        """`measured` None: the row could not be measured, which counts as a miss."""
        if measured is None:
            self.rows.append((what, "-", goal, f"NOT MEASURED ({why_missing})"))
        else:
            self.rows.append((what, measured, goal, "ok" if ok else "MISSED"))

    # Per frame of one vector of W channels, for every width measured: the filter arithmetic
    # ("limit/filter") or the moves of the host's planar buffers ("limit/movement").
    def widths(self, name="limit/filter"):
        b = self.m.get(name) or {}
        return {int(k[len("ns/frame x"):]): v for k, v in b.items() if k.startswith("ns/frame x")}

    # The limit per frame of C channels, from the micro-benchmarks, and the term that binds it;
    # with `moves`, the host's planar buffers read, turned into lanes and back and written
    # count too, at the same width as the arithmetic.
    def limit(self, ch, moves=False):
        follower = self.value("limit/follower", "ns/frame")
        recursion = self.value("limit/recursion", "ns/frame")
        coefficients = self.value("limit/coefficients", "ns/frame")
        widths = self.widths()
        movement = self.widths("limit/movement") if moves else {w: 0.0 for w in widths}
        widths = {w: t + movement[w] for w, t in widths.items() if w in movement}
        if None in (follower, recursion, coefficients) or not widths:
            return None, None
        arithmetic = coefficients + min(math.ceil(ch / w) * t for w, t in widths.items())
        terms = {"follower chain": follower, "filter recursion": recursion,
                 "arithmetic and moves" if moves else "arithmetic": arithmetic}
        binding = max(terms, key=terms.get)
        return terms[binding], binding

    def over_limit(self, ch, frames, moves=False):
        kernel = self.race(ch, frames, "kernel")
        per_frame, _ = self.limit(ch, moves)
        if kernel is None or not per_frame:
            return None
        return kernel * ch / per_frame

    # The kernel's time over the fastest path's at one race; and that path (None: not raced).
    def dispatch(self, ch, frames):
        b = self.m.get(f"process/ch:{ch}/frames:{frames}")
        if b is None:
            return None, None
        others = {k[:-len(":kernel")]: v for k, v in b.items()
                  if k.endswith(":kernel") and k[:-len(":kernel")] in PATHS}
        if not others:
            return 1.0, "kernel"
        path, fastest = min(others.items(), key=lambda kv: kv[1])
        return (1.0 / fastest, path) if fastest < 1.0 else (1.0, "kernel")


PATHS = ("baseline", "avx2", "avx512")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("results", help="gloamer-bench --benchmark_out JSON")
    p.add_argument("--lv2", help="bench/lv2race.py --out JSON")
    a = p.parse_args()
    context, m, errors = load(a.results)
    r = Report(m)

    reps = next(iter(m.values()))["repetitions"] if m else 0
    print(f"Gloamer benchmarks: medians of {reps} repetitions, "
          f"{context.get('num_cpus')} x {context.get('mhz_per_cpu')} MHz, "
          f"load {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}; "
          f"{(m.get('process/ch:2/frames:512') or {}).get('label', 'kernel path unknown')}")
    for name, message in sorted(errors.items()):
        print(f"  {name}: {message}")
    print()

    # The component users install against a Release build of the same sources.
    builds = {ch: r.value(f"builds/ch:{ch}/frames:512", "shipped:release") for ch in CHANNELS}
    measured = [v for v in builds.values() if v is not None]
    worst = max(measured) if len(measured) == len(CHANNELS) else None
    r.target("shipped build vs Release build (worst of 1-64 ch)", fmt(worst, ".2f") + "x"
             if worst else None, "equal within noise (<= 1.05x)", worst is not None and worst <= 1.05,
             "no Release module to race")

    cells = [(r.dispatch(ch, f), ch, f) for ch in CHANNELS for f in FRAMES]
    measured = [c for c in cells if c[0][0] is not None]
    if len(measured) == len(cells):
        (worst, path), ch, f = max(measured, key=lambda c: c[0][0])
        text = f"{worst:.3f}" + (f" ({path}, {ch} ch x {f})" if worst > 1.0 else "")
    else:
        worst, text = None, None
    r.target("kernel's path / the fastest path it has, worst race", text,
             "<= 1.02 (noise)", worst is not None and worst <= 1.02)

    for ch, goal in ((2, 7.0), (64, 9.0)):
        x = r.race(ch, 512, "reference:kernel")
        r.target(f"x the plain literal reference, {ch} ch", x and fmt(x, ".2f") + "x",
                 f">= {goal:g}x", x is not None and x >= goal)
    for ch, goal in ((2, 6.0), (64, 12.0)):
        x = r.race(ch, 512, "faust:kernel")
        r.target(f"x the same algorithm in Faust, {ch} ch", x and fmt(x, ".2f") + "x",
                 f">= {goal:g}x", x is not None and x >= goal, "faust is not installed")
    for ch in (2, 64):
        x = r.over_limit(ch, 512, moves=True)
        r.target(f"kernel / limit with the host's moves, {ch} ch", x and fmt(x, ".2f"), "<= 1.3",
                 x is not None and x <= 1.3)
    for ch in (1, 2):
        small, large = r.race(ch, 32, "kernel"), r.race(ch, 4096, "kernel")
        x = small / large if small and large else None
        r.target(f"per-frame cost at 32 / at 4096 frames, {ch} ch", x and fmt(x, ".2f"),
                 "<= 1.4", x is not None and x <= 1.4)
    for what, name, counter, goal in (
            ("AU render call, input callback only", "adapter/input", "overhead ns", 10.0),
            ("AU: each scheduled parameter event", "adapter/events", "ns each", 5.0),
            ("AU: a render notification (both phases)", "adapter/notification",
             "overhead ns", 5.0),
            ("LV2 run, ports unchanged", "lv2/run", "overhead ns", 10.0)):
        ns = r.value(f"{name}/ch:2/frames:32", counter)
        r.target(f"{what}, ns over process, 2 ch x 32", None if ns is None else f"{ns:+.1f} ns",
                 f"<= {goal:g} ns", ns is not None and ns <= goal)
    lv2 = lv2_results(a.lv2)
    x, why = lv2_target(lv2)
    r.target("LV2 on the riff: Gloamer Stereo vs the fastest peer, per frame",
             x and fmt(x, ".2f") + "x faster", ">= 3x faster", x is not None and x >= 3.0, why)

    width = max(len(row[0]) for row in r.rows)
    mwidth = max(len(row[1]) for row in r.rows)
    gwidth = max(len(row[2]) for row in r.rows)
    print(f"{'target (512 frames unless said)':<{width}}  {'measured':>{mwidth}}  goal")
    for what, measured_text, goal, verdict in r.rows:
        print(f"{what:<{width}}  {measured_text:>{mwidth}}  {goal:<{gwidth}}  {verdict}")
    print()

    print_process(r)
    print_limit(r)
    print_rest(r)
    if lv2 is not None and "plugins" in lv2:
        print_lv2(lv2)
    return 0 if all(row[3] == "ok" for row in r.rows) else 1


def print_process(r):
    print("process, ns per channel-frame of the kernel (x reference, x Faust same algorithm, "
          "/ limit, / limit with the host's moves)")
    print("ch \\ frames" + "".join(f"{f:>33}" for f in FRAMES))
    for ch in CHANNELS:
        cells = []
        for f in FRAMES:
            cell = (f"{fmt(r.race(ch, f, 'kernel'), '.3f')} "
                    f"({fmt(r.race(ch, f, 'reference:kernel'), '.1f')}x "
                    f"{fmt(r.race(ch, f, 'faust:kernel'), '.1f')}x "
                    f"{fmt(r.over_limit(ch, f), '.2f')} "
                    f"{fmt(r.over_limit(ch, f, moves=True), '.2f')})")
            cells.append(f"{cell:>33}")
        print(f"{ch:>11}" + "".join(cells))
    print("Faust ve.autowah (a follower and three powers per channel: a heavier, per-channel "
          "algorithm), its time over the kernel's at 512: " + ", ".join(
              f"{ch} ch {fmt(r.race(ch, 512, 'autowah:kernel'), '.1f')}x" for ch in CHANNELS))
    print()
    label = (r.m.get("process/ch:2/frames:512") or {}).get("label", "kernel path unknown")
    print(f"every path's time over the kernel's ({label})")
    print("path, ch \\ frames" + "".join(f"{f:>8}" for f in FRAMES))
    for path in PATHS:
        if r.race(2, 512, f"{path}:kernel") is None:
            continue
        for ch in CHANNELS:
            print(f"{path + ', ' + str(ch):>17}" + "".join(
                f"{fmt(r.race(ch, f, f'{path}:kernel'), '.3f'):>8}" for f in FRAMES))
    builds = []
    for ch in CHANNELS:
        name = f"builds/ch:{ch}/frames:512"
        x = r.value(name, "shipped:release")
        if x is not None:
            builds.append(f"{ch} ch {r.value(name, 'shipped'):.2f} / "
                          f"{r.value(name, 'release'):.2f} ({x:.2f}x)")
    if builds:
        print("render calls of the shipped module / the Release module, ns per channel-frame "
              "at 512: " + ", ".join(builds))
    print()


def print_limit(r):
    parts = [("follower chain", "limit/follower"), ("filter recursion", "limit/recursion"),
             ("coefficients (vector exp2, tan)", "limit/coefficients")]
    print("measured limit, ns per frame: " + ", ".join(
        f"{label} {fmt(r.value(name, 'ns/frame'), '.2f')}" for label, name in parts) +
        "; per vector of W channels, filter arithmetic " + ", ".join(
            f"{w} ch {t:.2f}" for w, t in sorted(r.widths().items())) +
        ", the host's moves " + ", ".join(
            f"{w} ch {t:.2f}" for w, t in sorted(r.widths("limit/movement").items())))
    for moves, what in ((False, "limit"), (True, "limit with the host's moves")):
        cells = []
        for ch in CHANNELS:
            per_frame, binding = r.limit(ch, moves)
            if per_frame:
                cells.append(f"{ch} ch {per_frame / ch:.3f} ({binding})")
        print(f"{what}, ns per channel-frame: " + ", ".join(cells))
    print()


def print_rest(r):
    stages = [("follower", "stage/follower"), ("coefficients", "stage/coefficients")] + [
        (f"recursions {ch} ch", f"stage/recursions/ch:{ch}") for ch in CHANNELS]
    got = [(label, r.value(name, "ns/frame")) for label, name in stages]
    if any(v is not None for _, v in got):
        print("kernel stages alone, ns per frame: " + ", ".join(
            f"{label} {fmt(v, '.1f')}" for label, v in got))
    full = []
    for ch, f in ((2, 32), (2, 128), (2, 512), (64, 512)):
        o = r.value(f"adapter/full/ch:{ch}/frames:{f}", "overhead %")
        ns = r.value(f"adapter/full/ch:{ch}/frames:{f}", "overhead ns")
        if o is not None:
            full.append(f"{ch} ch x {f}: {o:+.1f} % ({ns:+.0f} ns)")
    measured = (r.m.get("adapter/full/ch:2/frames:32") or {}).get("label")
    print("AU render call with everything a host brings (input, a notification, three events) "
          "over process (" + (f"{measured}; " if measured else "") +
          "mean of the middle half of the pairs): " + ", ".join(full))
    more = r.value("adapter/notification/more/ch:2/frames:32", "overhead ns")
    print("AU render notifications at 2 ch x 32, ns over the call without: the first "
          f"{fmt(r.value('adapter/notification/ch:2/frames:32', 'overhead ns'), '+.1f')} "
          f"(its phases' protocol and calls), each further one {fmt(more, '+.1f')}")
    lv2 = [f"2 ch x {f}: {fmt(r.value(f'lv2/run/ch:2/frames:{f}', 'overhead ns'), '+.1f')} ns"
           for f in (32, 128)]
    print("LV2 run over process, ports unchanged (adapter linked in): " + ", ".join(lv2))
    calls = [("save", "host/save"), ("load", "host/load"), ("display", "host/display"),
             ("parse_value", "host/parse_value"),
             ("ClassInfo get+set", "host/class_info_round_trip")]
    print("host calls, ns per call: " + ", ".join(
        f"{label} {fmt(r.value(name, 'ns/call'), '.0f')}" for label, name in calls))
    print()


def lv2_results(path):
    if path is None:
        return None
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        return {"skipped": f"no LV2 race results ({e})"}


def lv2_target(lv2):
    """Gloamer stereo's speed over the fastest peer's at 512 frames, per frame."""
    if lv2 is None:
        return None, "the LV2 race was not run"
    if "skipped" in lv2:
        return None, lv2["skipped"]
    # Only a peer that follows an envelope in the race: a wah left in another mode does not.
    peers = [p["over_gloamer_stereo"]["512"] for p in lv2["plugins"]
             if not p["gloamer"] and p.get("mode") in (None, "auto")]
    return (min(peers), None) if peers else (None, "no peer that follows an envelope")


def print_lv2(lv2):
    print(f"LV2 on the riff, ns per frame (its time over Gloamer stereo's, per frame); medians of "
          f"{lv2['repetitions']} rounds of {lv2['frames']} frames, pinned to cpu {lv2['cpu']}")
    labels = []
    for p in lv2["plugins"]:
        mode = f", {p['mode']} mode" if p.get("mode") else ""
        labels.append(f"{p['name']} ({p['channels']} ch{mode})")
    head = "plug-in \\ frames"
    width = max(len(x) for x in labels + [head])
    print(f"{head:<{width}}" + "".join(f"{b:>18}" for b in lv2["blocks"]))
    for p, label in zip(lv2["plugins"], labels):
        cells = [f"{p['ns_per_frame'][str(b)]:.2f} ({p['over_gloamer_stereo'][str(b)]:.2f}x)"
                 for b in lv2["blocks"]]
        print(f"{label:<{width}}" + "".join(f"{c:>18}" for c in cells))
    print()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Prints the ratios that matter from a gloamer-bench JSON run (medians of repetitions)."""
import json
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
        name = re.sub(r"/manual_time$", "", b["run_name"])
        medians[name] = b
    return run["context"], medians


def value(medians, name, counter):
    b = medians.get(name)
    return None if b is None else b.get(counter)


def main(path):
    context, m = load(path)

    def race(ch, frames, counter):
        return value(m, f"process/ch:{ch}/frames:{frames}", counter)

    def speedup(ch, frames, rival):
        """The rival's time over the kernel's, paired block for block."""
        return race(ch, frames, f"{rival}:kernel")

    def over_floor(ch, frames):
        r = race(ch, frames, "floor:kernel")
        return None if not r else 1.0 / r

    def fmt(x, pattern):
        return "-" if x is None else format(x, pattern)

    reps = next(iter(m.values()))["repetitions"] if m else 0
    print(f"Gloamer benchmarks: medians of {reps} repetitions, "
          f"{context.get('num_cpus')} x {context.get('mhz_per_cpu')} MHz, "
          f"load {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}")
    print()

    rows = []

    def target(what, measured, goal, ok):
        rows.append((what, measured, goal, "ok" if ok else "MISSED"))

    for ch, goal in ((2, 2.5), (64, 4.0)):
        r = speedup(ch, 512, "reference")
        target(f"{ch} ch, 512: x the reference kernel", fmt(r, ".2f") + "x",
               f">= {goal:g}x" + (" (goal 3x)" if ch == 2 else ""), r is not None and r >= goal)
    for ch in (2, 64):
        r = over_floor(ch, 512)
        target(f"{ch} ch, 512: kernel / floor", fmt(r, ".2f"), "<= 2", r is not None and r <= 2)
    for ch, goal in ((2, 5.0), (64, 20.0)):
        r = speedup(ch, 512, "faust")
        target(f"{ch} ch, 512: x the Faust peer", fmt(r, ".1f") + "x", f">= {goal:g}x",
               r is not None and r >= goal)
    overhead = value(m, "adapter/ch:2/frames:512", "overhead %")
    target("2 ch, 512: full render call over process", fmt(overhead, "+.1f") + " %", "<= 5 %",
           overhead is not None and overhead <= 5)
    # Linear in frames x channels: the cost of a channel-frame may not grow with the block (from
    # 128 frames on) or from 8 to 64 channels; it may shrink, as fixed costs spread. The bound
    # leaves room for the noise of a shared machine.
    kernel = {(ch, f): race(ch, f, "kernel") for ch in CHANNELS for f in FRAMES}
    growth = None
    if all(v for v in kernel.values()):
        growth = max(kernel[ch, f] / kernel[ch, 128] for ch in CHANNELS for f in FRAMES[1:])
        growth = max(growth, max(kernel[64, f] / kernel[8, f] for f in FRAMES[1:]))
    target("cost per channel-frame, largest growth", fmt(growth, ".2f"), "<= 1.2 (linear)",
           growth is not None and growth <= 1.2)

    width = max(len(r[0]) for r in rows)
    print(f"{'target':<{width}}  {'measured':>10}  {'goal':<18}")
    for what, measured, goal, verdict in rows:
        print(f"{what:<{width}}  {measured:>10}  {goal:<18} {verdict}")
    print()

    print("process, ns per channel-frame of the kernel (x reference, x Faust, / floor)")
    print("ch \\ frames" + "".join(f"{f:>25}" for f in FRAMES))
    for ch in CHANNELS:
        cells = []
        for f in FRAMES:
            cell = (f"{fmt(kernel[ch, f], '.2f')} ({fmt(speedup(ch, f, 'reference'), '.1f')}x "
                    f"{fmt(speedup(ch, f, 'faust'), '.1f')}x {fmt(over_floor(ch, f), '.2f')})")
            cells.append(f"{cell:>25}")
        print(f"{ch:>11}" + "".join(cells))
    print("baseline x86-64 path (no AVX2), its time over the kernel's at 512: " + ", ".join(
        f"{ch} ch {fmt(speedup(ch, 512, 'baseline'), '.2f')}" for ch in CHANNELS))
    print()

    stages = [("follower", "stage/follower"), ("coefficients", "stage/coefficients")] + [
        (f"recursions {ch} ch", f"stage/recursions/ch:{ch}") for ch in CHANNELS]
    print("stages alone, ns per frame: " + ", ".join(
        f"{label} {fmt(value(m, name, 'ns/frame'), '.1f')}" for label, name in stages))
    adapter = []
    for ch, f in ((2, 128), (2, 512), (64, 512)):
        o = value(m, f"adapter/ch:{ch}/frames:{f}", "overhead %")
        r = value(m, f"adapter/ch:{ch}/frames:{f}", "render")
        p = value(m, f"adapter/ch:{ch}/frames:{f}", "process")
        if o is not None:
            adapter.append(f"{ch} ch {f}: {o:+.1f} % (about {(r - p) * ch * f:.0f} ns)")
    print("render call over process: " + ", ".join(adapter))
    calls = [("save", "host/save"), ("load", "host/load"), ("display", "host/display"),
             ("parse_value", "host/parse_value"),
             ("ClassInfo get+set", "host/class_info_round_trip")]
    print("host calls, ns per call: " + ", ".join(
        f"{label} {fmt(value(m, name, 'ns/call'), '.0f')}" for label, name in calls))
    return 0 if all(r[3] == "ok" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

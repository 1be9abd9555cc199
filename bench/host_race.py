#!/usr/bin/env python3
"""Races `qelt-host render` against `sox in.wav out.wav bandpass 1000 2q` on whole files, and
sets the host's whole render against the effect's own time in it (the time inside the render
calls, which qelt-host reports in its --json summary). Both programs read the same file and
write a file of their own beside it, turn about, pinned to one core; figures are medians.
Prints each target with its goal; exits 1 when one is missed or cannot be measured."""
import argparse
import json
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def write_wav(path, rate, channels, seconds, bits=24):
    """Plucked tones and noise bursts, a different pitch per channel: the envelope has work. A
    few seconds are made and repeated, so that writing a long file takes no time here."""
    width = bits // 8
    made = 3
    rng = random.Random(7)
    frames = []
    for i in range(rate * made):
        t = i / rate
        decay = math.exp(-6.0 * (t % 0.375))
        row = bytearray()
        for c in range(channels):
            v = 0.6 * decay * math.sin(2 * math.pi * (82.4 * (1 + c % 5)) * t)
            v += 0.1 * decay * (rng.random() - 0.5)
            x = int(max(-1.0, min(1.0, v)) * (2 ** (bits - 1) - 1))
            row += x.to_bytes(width, "little", signed=True)
        frames.append(bytes(row))
    block = b"".join(frames)
    total = rate * seconds
    data = total * channels * width
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * width,
                            channels * width, bits))
        f.write(b"data" + struct.pack("<I", data))
        left = total
        while left > 0:
            n = min(left, rate * made)
            f.write(block[: n * channels * width])
            left -= n


def timed(cmd, cpu):
    started = time.perf_counter()
    done = subprocess.run(["taskset", "-c", str(cpu)] + cmd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    wall = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + done.stderr.decode(errors="replace").strip())
    return wall, done.stdout


def race(host, folder, name, rate, channels, seconds, cpu, repetitions):
    source = os.path.join(folder, name + ".wav")
    write_wav(source, rate, channels, seconds)
    ours, theirs, unit, loop, floor = [], [], [], [], []
    copy = os.path.join(folder, name + "-copy.wav")
    # The floor a whole render stands on here: the same bytes read and written, made durable
    # and put in place as qelt-host does, with no decoding and no effect.
    plain = ["sh", "-c", 'cat "$1" > "$2.tmp" && sync "$2.tmp" && mv "$2.tmp" "$2"', "sh",
             source, copy]
    for turn in range(repetitions + 1):
        order = ("host", "sox", "copy") if turn % 2 == 0 else ("sox", "copy", "host")
        for who in order:
            if who == "copy":
                wall, _ = timed(plain, cpu)
                if turn > 0:
                    floor.append(wall)
                continue
            if who == "host":
                wall, out = timed([host, "render", source, os.path.join(folder, name + "-host.wav"),
                                   "--json"], cpu)
                summary = json.loads(out.decode())
                if turn > 0:  # the first turn warms the caches
                    ours.append(wall)
                    unit.append(summary["unit_seconds"])
                    loop.append(summary["render_seconds"])
            else:
                wall, _ = timed(["sox", source, os.path.join(folder, name + "-sox.wav"),
                                 "bandpass", "1000", "2q"], cpu)
                if turn > 0:
                    theirs.append(wall)
    for suffix in (".wav", "-host.wav", "-sox.wav", "-copy.wav"):
        os.remove(os.path.join(folder, name + suffix))
    return {k: statistics.median(v) for k, v in
            (("host", ours), ("sox", theirs), ("unit", unit), ("loop", loop),
                                               ("copy", floor))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--folder", help="where the files are written (default: a temporary one)")
    args = parser.parse_args()
    host = os.path.join(args.build, "tools", "host", "qelt-host")
    rows = []
    missing = []
    if not os.access(host, os.X_OK):
        missing.append(f"no {host}")
    if shutil.which("sox") is None:
        missing.append("no sox (scripts/deps bench)")
    results = {}
    if not missing:
        with tempfile.TemporaryDirectory(dir=args.folder) as folder:
            results["stereo"] = race(host, folder, "stereo-24bit-2min", 48000, 2, 120, args.cpu,
                                     args.repetitions)
            results["wide"] = race(host, folder, "64ch-96k-24bit-10s", 96000, 64, 10, args.cpu,
                                   args.repetitions)

    def row(what, value, goal, ok):
        rows.append((what, "-" if value is None else f"{value:.2f}x", goal,
                     "NOT MEASURED (" + "; ".join(missing) + ")" if value is None
                     else ("ok" if ok(value) else "MISSED")))

    s, w = results.get("stereo"), results.get("wide")
    row("host: whole render / the effect's own time, 2 min stereo 24-bit",
        s and s["host"] / s["unit"], "<= 2.00x", lambda v: v <= 2.0)
    row("host: sox bandpass time / qelt-host render time, 2 min stereo 24-bit",
        s and s["sox"] / s["host"], ">= 1.50x", lambda v: v >= 1.5)
    row("host: sox bandpass time / qelt-host render time, 64 ch 96 kHz 24-bit",
        w and w["sox"] / w["host"], ">= 2.00x", lambda v: v >= 2.0)
    print("== qelt-host against sox, whole files on cpu", args.cpu)
    for what, value, goal, verdict in rows:
        print(f"  {what:<72} {value:>8}  goal {goal:<9} {verdict}")
    for key, r in results.items():
        print(f"  {key}: qelt-host {r['host'] * 1e3:.1f} ms (render loop {r['loop'] * 1e3:.1f}, "
              f"in the effect {r['unit'] * 1e3:.1f}), sox {r['sox'] * 1e3:.1f} ms, "
              f"a plain durable copy {r['copy'] * 1e3:.1f} ms")
    sys.exit(0 if all(v == "ok" for *_, v in rows) else 1)


if __name__ == "__main__":
    main()

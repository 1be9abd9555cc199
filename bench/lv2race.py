#!/usr/bin/env python3
"""Races Gloamer.lv2 (mono and stereo) against the installed LV2 envelope filters and auto-wahs
in lilv's lv2bench, pinned to one core, at several block sizes, in one run.

Every round runs each plug-in once per block size, the order shuffled, so that all of them meet
the same moment of a shared machine; a plug-in's figure is the median of its rounds in ns per
frame, a ratio the median of the ratios within a round. The plug-ins run at their defaults on
lv2bench's own input. Writes the figures as JSON for bench/report.py and prints them.

Skips with one line (and says so in the JSON) when lv2bench, the bundle or every peer is
missing."""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys

BLOCKS = (64, 512, 4096)
# What counts as a rival: the envelope filters and auto-wahs by name, and the wahs that
# offer an "auto" mode (lv2bench runs them in their default mode, which the table shows). A
# wah pedal alone follows no envelope: it is no rival.
PEER = re.compile(r"envelope\s*filter|auto\s*-?\s*wah", re.IGNORECASE)
WAH = re.compile(r"wah", re.IGNORECASE)
DEFAULT_PATH = ["~/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2"]


def search_path(bundles):
    """The bundle folder first, then where the system's plug-ins are."""
    system = os.environ.get("LV2_PATH", "").split(":") if os.environ.get("LV2_PATH") else []
    if not system:
        system = [os.path.expanduser(p) for p in DEFAULT_PATH]
        try:
            arch = subprocess.run(["gcc", "-dumpmachine"], capture_output=True,
                                  text=True).stdout.strip()
        except OSError:
            arch = ""
        if arch:
            system.append(f"/usr/lib/{arch}/lv2")
    return ":".join([bundles] + [p for p in system if os.path.isdir(p)])


def describe(uri, env):
    """Name, bundle and audio outputs of a plug-in, from lv2info."""
    text = subprocess.run(["lv2info", uri], capture_output=True, text=True, env=env).stdout
    name = re.search(r"^\s*Name:\s*(.+)$", text, re.MULTILINE)
    bundle = re.search(r"^\s*Bundle:\s*(\S+)$", text, re.MULTILINE)
    outputs = 0
    for port in re.split(r"\n\s*Port \d+:", text)[1:]:
        types = re.findall(r"lv2core#(\w+)", port.split("Symbol:")[0])
        if "AudioPort" in types and "OutputPort" in types:
            outputs += 1
    name = name.group(1).strip() if name else uri
    auto_mode = re.search(r'^\s*\S+\s*=\s*"auto"\s*$', text, re.MULTILINE | re.IGNORECASE)
    # By name: a bundle's URI may name a family that holds a plain wah too.
    rival = bool(PEER.search(name) or (auto_mode and WAH.search(name)))
    return {
        "uri": uri,
        "name": name,
        "bundle": bundle.group(1) if bundle else "",
        "channels": outputs,
        "rival": rival,
        # A mode port whose default is not "auto": lv2bench cannot change it.
        "mode": default_mode(text) if auto_mode else None,
    }


def default_mode(text):
    """The label of the default of the port that offers "auto", e.g. "manual"."""
    for port in re.split(r"\n\s*Port \d+:", text)[1:]:
        labels = dict(re.findall(r'^\s*(\S+)\s*=\s*"([^"]*)"\s*$', port, re.MULTILINE))
        if "auto" not in (v.lower() for v in labels.values()):
            continue
        default = re.search(r"Default:\s*(\S+)", port)
        if default:
            for value, label in labels.items():
                if float(value) == float(default.group(1)):
                    return label
    return None


def time_one(uri, block, frames, cpu, env):
    """Seconds lv2bench reports for `frames` frames in blocks of `block`."""
    out = subprocess.run(
        ["taskset", "-c", str(cpu), "lv2bench", "-f", "-b", str(block), "-n", str(frames), uri],
        capture_output=True, text=True, env=env)
    for line in reversed(out.stdout.splitlines()):
        fields = line.split()
        if len(fields) == 4 and fields[3] == uri:
            return float(fields[2])
    raise RuntimeError(f"lv2bench gave no time for {uri}: {out.stderr.strip()}")


def runs(uri, cpu, env):
    """None when lv2bench runs the plug-in, else why not."""
    try:
        time_one(uri, 64, 4096, cpu, env)
        return None
    except RuntimeError as e:
        return str(e)


def skip(out, reason):
    print(f"lv2bench race skipped: {reason}")
    if out:
        with open(out, "w") as f:
            json.dump({"skipped": reason}, f)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bundles", required=True, help="the folder that holds Gloamer.lv2")
    p.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    p.add_argument("--repetitions", type=int, default=9)
    p.add_argument("--frames", type=int, default=480000, help="frames per lv2bench run")
    p.add_argument("--out", help="JSON file for bench/report.py")
    p.add_argument("--quiet", action="store_true", help="one line instead of the table")
    a = p.parse_args()

    for tool in ("lv2bench", "lv2ls", "lv2info"):
        if shutil.which(tool) is None:
            return skip(a.out, f"{tool} is not installed (Debian lilv-utils)")
    bundles = os.path.abspath(a.bundles)
    if not os.path.isdir(os.path.join(bundles, "Gloamer.lv2")):
        return skip(a.out, f"no Gloamer.lv2 in {bundles} (the LV2 bundle is not built)")

    env = dict(os.environ, LV2_PATH=search_path(bundles))
    uris = subprocess.run(["lv2ls"], capture_output=True, text=True, env=env).stdout.split()
    plugins = [describe(u, env) for u in uris]
    ours = "file://" + os.path.join(bundles, "Gloamer.lv2")
    gloamer = {p["channels"]: p for p in plugins if p["bundle"].rstrip("/") == ours}
    peers = [p for p in plugins
             if p["bundle"].rstrip("/") != ours and p["channels"] > 0 and p["rival"]]
    if 2 not in gloamer or 1 not in gloamer:
        return skip(a.out, f"Gloamer.lv2 in {bundles} has no mono and stereo plug-in")
    if not peers:
        return skip(a.out, "no LV2 envelope filter or auto-wah is installed "
                    "(Debian calf-plugins, guitarix-lv2)")

    # A peer that lv2bench cannot run (a missing feature, a crash) leaves the race with a line;
    # Gloamer's own failing is a reason to skip.
    for r in (gloamer[1], gloamer[2]):
        failure = runs(r["uri"], a.cpu, env)
        if failure is not None:
            return skip(a.out, f"lv2bench cannot run {r['uri']}: {failure}")
    for r in peers[:]:
        failure = runs(r["uri"], a.cpu, env)
        if failure is not None:
            print(f"lv2bench cannot run {r['name']}, left out: {failure}")
            peers.remove(r)
    if not peers:
        return skip(a.out, "lv2bench runs no installed envelope filter or auto-wah")

    racers = [gloamer[1], gloamer[2]] + peers
    seconds = {(r["uri"], b): [] for r in racers for b in BLOCKS}
    ratios = {(r["uri"], b): [] for r in racers for b in BLOCKS}
    rng = random.Random(13)
    for _ in range(a.repetitions):
        for b in BLOCKS:
            order = racers[:]
            rng.shuffle(order)
            got = {r["uri"]: time_one(r["uri"], b, a.frames, a.cpu, env) for r in order}
            for r in racers:
                seconds[r["uri"], b].append(got[r["uri"]])
                # The rival's time over Gloamer stereo's, per frame.
                ratios[r["uri"], b].append(got[r["uri"]] / got[gloamer[2]["uri"]])

    result = {"blocks": list(BLOCKS), "cpu": a.cpu, "repetitions": a.repetitions,
              "frames": a.frames, "plugins": []}
    for r in racers:
        result["plugins"].append(dict(
            r, gloamer=r in gloamer.values(),
            ns_per_frame={b: statistics.median(seconds[r["uri"], b]) * 1e9 / a.frames
                          for b in BLOCKS},
            over_gloamer_stereo={b: statistics.median(ratios[r["uri"], b]) for b in BLOCKS}))
    if a.out:
        with open(a.out, "w") as f:
            json.dump(result, f, indent=1)
    if a.quiet:
        print(f"lv2bench: {len(racers)} plug-ins raced at {', '.join(map(str, BLOCKS))} frames")
    else:
        print_table(result)
    return 0


def print_table(result):
    blocks = result["blocks"]
    print(f"lv2bench, ns per frame (its time over Gloamer stereo's); cpu {result['cpu']}, "
          f"medians of {result['repetitions']} rounds of {result['frames']} frames")
    labels = [label(p) for p in result["plugins"]]
    width = max(len(x) for x in labels)
    print(f"{'plug-in':<{width}}" + "".join(f"{b:>18}" for b in blocks))
    for p, label_text in zip(result["plugins"], labels):
        cells = [f"{p['ns_per_frame'][b]:.2f} ({p['over_gloamer_stereo'][b]:.2f}x)" for b in blocks]
        print(f"{label_text:<{width}}" + "".join(f"{c:>18}" for c in cells))


def label(p):
    mode = f", {p['mode']} mode" if p.get("mode") else ""
    return f"{p['name']} ({p['channels']} ch{mode})"


if __name__ == "__main__":
    sys.exit(main())

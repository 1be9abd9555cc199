#!/usr/bin/env python3
"""Races Gloamer.lv2 (mono and stereo) against the installed LV2 envelope filters and auto-wahs
on real audio, pinned to one core, at several block sizes, in one run.

The plug-ins are found and told apart here (lv2ls, lv2info); gloamer-lv2race (bench/lv2race.cpp)
loads them all through lilv into one process and feeds each the bench's plucked riff, every
control at its default. Every round runs each plug-in once per block size, the order shuffled,
so that all of them meet the same moment of a shared machine; a plug-in's figure is the median
of its rounds in ns per frame, a ratio the median of the ratios within a round. Writes the
figures as JSON for bench/report.py and prints them.

Skips with one line (and says so in the JSON) when the harness, the LV2 tools, the bundle or
every peer is missing."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

BLOCKS = (64, 512, 4096)
# What counts as a rival: the envelope filters and auto-wahs by name (MDA's RezFilter is a
# resonant filter that its envelope sweeps), and the wahs that offer an "auto" mode (raced in
# their default mode, which the table shows). A wah pedal alone follows no envelope: it is no
# rival.
PEER = re.compile(r"envelope\s*filter|auto\s*-?\s*wah|rez\s*filter", re.IGNORECASE)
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
    auto = auto_port(text)
    # By name: a bundle's URI may name a family that holds a plain wah too.
    rival = bool(PEER.search(name) or (auto and WAH.search(name)))
    return {
        "uri": uri,
        "name": name,
        "bundle": bundle.group(1) if bundle else "",
        "channels": outputs,
        "rival": rival,
        # A wah that can follow an envelope races with its mode port set to "auto".
        "set": {auto[0]: auto[1]} if auto else {},
        "mode": "auto" if auto else None,
    }


def auto_port(text):
    """The index of the port that offers an "auto" mode, and the value that selects it."""
    parts = re.split(r"\n\s*Port (\d+):", text)
    for index, port in zip(parts[1::2], parts[2::2]):
        for value, label in re.findall(r'^\s*(\S+)\s*=\s*"([^"]*)"\s*$', port, re.MULTILINE):
            if label.lower() == "auto":
                return int(index), float(value)
    return None


def race(harness, racers, blocks, frames, rounds, cpu, env):
    """Each round's seconds of every plug-in at every block size, from one harness run."""
    args = []
    for r in racers:
        args.append(r["uri"])
        for index, value in r.get("set", {}).items():
            args += ["--port", f"{index}={value:g}"]
    out = subprocess.run(
        ["taskset", "-c", str(cpu), harness, "--frames", str(frames), "--rounds", str(rounds),
         "--blocks", ",".join(map(str, blocks))] + args,
        capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip() or f"exit status {out.returncode}")
    return json.loads(out.stdout)["seconds"]


def runs(harness, racer, cpu, env):
    """None when the harness runs the plug-in, else why not."""
    try:
        race(harness, [racer], (64,), 4096, 1, cpu, env)
        return None
    except (RuntimeError, ValueError, KeyError) as e:
        return str(e)


def skip(out, reason):
    print(f"LV2 race skipped: {reason}")
    if out:
        with open(out, "w") as f:
            json.dump({"skipped": reason}, f)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bundles", required=True, help="the folder that holds Gloamer.lv2")
    p.add_argument("--harness", required=True, help="the gloamer-lv2race program")
    p.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    p.add_argument("--repetitions", type=int, default=9)
    p.add_argument("--frames", type=int, default=480000, help="frames per plug-in, block size and round")
    p.add_argument("--out", help="JSON file for bench/report.py")
    p.add_argument("--quiet", action="store_true", help="one line instead of the table")
    a = p.parse_args()

    if not os.access(a.harness, os.X_OK):
        return skip(a.out, f"no {a.harness} (it needs lilv: Debian liblilv-dev)")
    for tool in ("lv2ls", "lv2info"):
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
                    "(Debian mda-lv2, calf-plugins, guitarix-lv2)")

    # A peer that the harness cannot run (a missing feature, a crash) leaves the race with a line;
    # Gloamer's own failing is a reason to skip.
    for r in (gloamer[1], gloamer[2]):
        failure = runs(a.harness, r, a.cpu, env)
        if failure is not None:
            return skip(a.out, f"the harness cannot run {r['uri']}: {failure}")
    for r in peers[:]:
        failure = runs(a.harness, r, a.cpu, env)
        if failure is not None:
            print(f"the harness cannot run {r['name']}, left out: {failure}")
            peers.remove(r)
    if not peers:
        return skip(a.out, "the harness runs no installed envelope filter or auto-wah")

    racers = [gloamer[1], gloamer[2]] + peers
    got = race(a.harness, racers, BLOCKS, a.frames, a.repetitions, a.cpu, env)
    seconds = {(r["uri"], b): got[r["uri"]][k] for r in racers for k, b in enumerate(BLOCKS)}
    stereo = gloamer[2]["uri"]
    # The rival's time over Gloamer stereo's in the same round, per frame.
    ratios = {(r["uri"], b): [x / y for x, y in zip(seconds[r["uri"], b], seconds[stereo, b])]
              for r in racers for b in BLOCKS}

    result = {"blocks": list(BLOCKS), "cpu": a.cpu, "repetitions": a.repetitions,
              "frames": a.frames, "input": "the bench's plucked riff", "plugins": []}
    for r in racers:
        result["plugins"].append(dict(
            {k: v for k, v in r.items() if k != "set"}, gloamer=r in gloamer.values(),
            ns_per_frame={b: statistics.median(seconds[r["uri"], b]) * 1e9 / a.frames
                          for b in BLOCKS},
            over_gloamer_stereo={b: statistics.median(ratios[r["uri"], b]) for b in BLOCKS}))
    if a.out:
        with open(a.out, "w") as f:
            json.dump(result, f, indent=1)
    if a.quiet:
        print(f"LV2 race: {len(racers)} plug-ins raced at {', '.join(map(str, BLOCKS))} frames")
    else:
        print_table(result)
    return 0


def print_table(result):
    blocks = result["blocks"]
    print(f"LV2 race on the riff, ns per frame (its time over Gloamer stereo's); cpu {result['cpu']}, "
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

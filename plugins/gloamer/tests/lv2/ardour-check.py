#!/usr/bin/env python3
"""Gloamer Mono in the Ardour session (testing/lv2/ardour-session): the render is band-passed
noise, the saved session holds the settings in its port values and no state blob, and the meter
moved.
Usage: ardour-check.py RENDER.wav SESSION_DIR LUA_LOG"""
import array, glob, re, sys, wave
import xml.etree.ElementTree as ET

render, session = sys.argv[1], sys.argv[2]
with wave.open(render) as w:
    channels, frames = w.getnchannels(), w.getnframes()
    samples = array.array("h", w.readframes(frames))
left = [s / 32768.0 for s in samples[0::channels]]
energy = sum(x * x for x in left) / len(left)
# White noise has as much energy in its first difference as twice the signal's; after a
# band-pass in the low kHz almost none. Without Gloamer in the chain the ratio stays near 2.
slope = sum((b - a) ** 2 for a, b in zip(left, left[1:])) / len(left)
print(f"ardour-session: {frames} frames rendered, rms {energy ** 0.5:.4f}, "
      f"difference/signal energy {slope / energy:.3f}")
assert frames >= 48000, "too short a render"
assert energy > 1e-5, "the render is silent"
assert slope / energy < 0.5, "the render is not band-passed: was Gloamer in the chain?"

# The settings in the session: Ardour keeps the control ports by symbol; the plug-in's own
# state holds nothing the ports carry.
(session_file,) = glob.glob(f"{session}/*.ardour")
root = ET.parse(session_file).getroot()
plugin = next(p for p in root.iter("Processor") if p.get("unique-id") == "urn:qelt:gloamer:mono")
ports = {p.get("symbol"): float(p.get("value")) for p in plugin.find("lv2").iter("Port")}
print(f"ardour-session: saved sensitivity {ports.get('sensitivity')}, mix {ports.get('mix')}, "
      f"enabled {ports.get('enabled')}")
assert ports.get("sensitivity") == 18.0 and ports.get("mix") == 1.0, "the session lost the settings"
assert ports.get("enabled") == 1.0, "the session lost the bypass port"
for state in glob.glob(f"{session}/plugins/*/state*/state.ttl"):
    assert "urn:qelt:gloamer:state" not in open(state).read(), "a state blob in the session"

# The meter (control port 8) as Ardour read it after recording.
meter = re.search(r"ardour-session: control 8 = ([0-9.]+)", open(sys.argv[3]).read())
print(f"ardour-session: the meter after recording {meter.group(1) if meter else 'not read'}")
assert meter and float(meter.group(1)) > 0.0, "the meter never moved while Ardour ran the plug-in"

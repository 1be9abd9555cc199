#!/usr/bin/env python3
"""Gloamer Mono in the Ardour session (testing/lv2/ardour-session): the render is band-passed
noise, and the saved session holds the settings and a meter that moved.
Usage: ardour-check.py RENDER.wav SESSION_DIR LUA_LOG"""
import array, base64, glob, re, struct, sys, wave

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

# The plug-in's state in the session: the blob, with the values set and the meter's level.
states = glob.glob(f"{session}/plugins/*/state*/state.ttl")
assert states, "no plug-in state in the session"
text = open(states[0]).read()
blob = base64.b64decode(re.search(r'"""(.*?)"""', text, re.S).group(1))
assert blob[:4] == b"QELT", "not Gloamer's state blob"
values = [struct.unpack_from("<f", blob, 12 + 8 * i + 4)[0] for i in range(9)]
print(f"ardour-session: saved sensitivity {values[0]}, mix {values[7]}, meter {values[8]:.3f}")
assert values[0] == 18.0 and values[7] == 1.0, "the session lost the settings"
assert values[8] > 0.0, "the meter never moved while Ardour ran the plug-in"

# The meter (control port 8) as Ardour read it after recording.
meter = re.search(r"ardour-session: control 8 = ([0-9.]+)", open(sys.argv[3]).read())
print(f"ardour-session: the meter after recording {meter.group(1) if meter else 'not read'}")
assert meter and float(meter.group(1)) > 0.0, "the meter never moved while Ardour ran the plug-in"

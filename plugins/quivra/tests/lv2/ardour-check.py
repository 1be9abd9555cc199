#!/usr/bin/env python3
"""Quivra Mono in the Ardour session (testing/lv2/ardour-session) at 100 BPM, synced to a
quarter note at full depth: the export's level swells and falls once a beat, loudest on each
beat of the session's timeline (the export starts at its sample 0, beat 0), and the saved
session holds the settings.
Usage: ardour-check.py RENDER.wav SESSION_DIR"""
import array, glob, math, re, sys, wave

TEMPO = 100.0
render, session = sys.argv[1], sys.argv[2]
with wave.open(render) as w:
    channels, frames, rate = w.getnchannels(), w.getnframes(), w.getframerate()
    samples = array.array("h", w.readframes(frames))
left = [s / 32768.0 for s in samples[0::channels]]
# Ardour records for about two seconds of the machine's clock; under load a little less.
assert frames >= 48000, "too short a render"

# The level of the noise in 5 ms windows, against the gain the beat gives there.
win = rate // 200
level = [math.sqrt(sum(v * v for v in left[i:i + win]) / win)
         for i in range(0, len(left) - win, win)]
assert max(level) > 1e-3, "the render is silent"


def match(shift):
    """How closely the level follows the cycle moved by `shift` beats (1: exactly)."""
    gain = [0.5 + 0.5 * math.cos(2 * math.pi * ((k * win + win / 2) / rate * TEMPO / 60 + shift))
            for k in range(len(level))]
    ml, mg = sum(level) / len(level), sum(gain) / len(gain)
    num = sum((a - ml) * (b - mg) for a, b in zip(level, gain))
    den = math.sqrt(sum((a - ml) ** 2 for a in level) * sum((b - mg) ** 2 for b in gain))
    return num / den if den > 0 else 0.0


on_beat = match(0.0)
best, at = max((match(s / 100.0), s / 100.0) for s in range(-50, 50))
print(f"ardour-session: {frames} frames rendered, level against the beat {on_beat:.3f}, "
      f"best {best:.3f} at {at:+.2f} beat")
assert on_beat > 0.8, "the level does not swell on the beat: did the cycle follow Ardour's tempo?"
assert abs(at) <= 0.02, f"the cycle is {at:+.2f} beat off the session's beat"

# The settings in the saved session, by port symbol.
files = glob.glob(f"{session}/*.ardour")
assert files, "no session file"
ports = dict(re.findall(r'<Port symbol="([a-z_]+)" value="([^"]+)"', open(files[0]).read()))
print(f"ardour-session: saved depth {ports.get('depth')}, tempo_sync {ports.get('tempo_sync')}, "
      f"note {ports.get('note')}")
assert float(ports["depth"]) == 100 and float(ports["tempo_sync"]) == 1 and float(ports["note"]) == 3, \
    "the session lost the settings"

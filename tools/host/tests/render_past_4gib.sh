#!/usr/bin/env bash
# One real render past 4 GiB: a second of 64 channels at 96 kHz with three minutes of tail, as
# 32-bit float, is 4.4 GB. The output must be RF64 whose ds64 chunk gives every frame, and read
# back at its full length. Needs 10 GB free beside the build; without them it says so and is
# skipped (CI may skip it for disk space).
# Usage: render_past_4gib.sh QELT_HOST [FOLDER]
set -euo pipefail
host="$1"
folder="${2:-$(dirname "$host")}"
need_kb=$((10 * 1024 * 1024))
free_kb=$(df -Pk "$folder" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "skipped: $((free_kb / 1024 / 1024)) GB free in $folder, 10 GB needed"
  exit 77
fi
work=$(mktemp -d "$folder/past-4gib-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/in.wav" <<'PY'
import math, struct, sys
rate, channels = 96000, 64
data = rate * channels * 4
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt ")
    f.write(struct.pack("<IHHIIHH", 16, 3, channels, rate, rate * channels * 4, channels * 4, 32))
    f.write(b"data" + struct.pack("<I", data))
    row = [0.0] * channels
    for i in range(rate):
        for c in range(channels):
            row[c] = 0.5 * math.sin(2 * math.pi * 110.0 * (c + 1) * i / rate) * math.exp(-4 * i / rate)
        f.write(struct.pack("<%df" % channels, *row))
PY

"$host" render "$work/in.wav" "$work/out.wav" --float --tail 180 --json > "$work/summary.json"
python3 - "$work/out.wav" "$work/summary.json" <<'PY'
import json, os, struct, sys
out, summary = sys.argv[1], json.load(open(sys.argv[2]))
frames = summary["output_frames"]
channels = summary["channels"]
with open(out, "rb") as f:
    head = f.read(64)
assert head[0:4] == b"RF64", "not RF64: %r" % head[0:4]
assert head[8:12] == b"WAVE" and head[12:16] == b"ds64", head[8:16]
riff, data, samples = struct.unpack("<QQQ", head[20:44])
expected = frames * channels * 4
assert data == expected, "ds64 data size %d, expected %d" % (data, expected)
assert samples == frames, "ds64 sample count %d, expected %d" % (samples, frames)
assert riff == os.path.getsize(out) - 8, "ds64 RIFF size %d, file %d" % (riff, os.path.getsize(out))
assert data > 0xFFFFFFFF
print("RF64: %d frames, %.2f GB, %.1f s" % (frames, data / 1e9, frames / summary["sample_rate"]))
PY
# Read back whole: as long as what was rendered.
"$host" render "$work/out.wav" /dev/null --type wav --bypass --no-tail --json > "$work/back.json"
python3 -c "
import json, sys
a, b = json.load(open('$work/summary.json')), json.load(open('$work/back.json'))
assert b['input_frames'] == a['output_frames'], (b['input_frames'], a['output_frames'])
assert b['truncated'] is None
print('read back: %d frames' % b['input_frames'])
"

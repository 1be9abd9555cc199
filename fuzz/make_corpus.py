#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/: a few valid inputs per target, each named
after what it holds. The fuzzers grow their own corpora from these; rerun after changing the
input layout of a target."""
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def f32(v):
    return struct.pack("<f", v)


def blob(records, magic=b"QELT", version=1, count=None):
    out = magic + u32(version) + u32(len(records) if count is None else count)
    for slots in records:
        out += u32(len(slots)) + b"".join(f32(v) for v in slots)
    return out


GLOAMER_DEFAULTS = [[12.0], [5.0], [150.0], [300.0], [2500.0], [4.0], [0.0], [1.0], [0.0]]


def load_seeds():
    return {
        "gloamer_defaults": blob(GLOAMER_DEFAULTS),
        "gloamer_legacy_magic": blob(GLOAMER_DEFAULTS, magic=b"VORP"),
        "gloamer_edges": blob([[24.0], [0.1], [2000.0], [100.0], [8000.0], [12.0], [1.0], [0.0],
                               [0.7]]),
        "gloamer_three_records": blob(GLOAMER_DEFAULTS[:3]),
        "no_records": blob([]),
        "every_kind": blob([[0.0], [1.0], [2.0], [0.25] * 8, [0.0], [0.5]]),
    }


def value_text_seeds():
    seeds = {
        "release_text": (150.0, "150.00 ms"),
        "unit_against_number": (2500.0, "2.5kHz"),
        "negative_db": (-0.001, "-3 dB"),
        "percent": (0.755, "50%"),
        "exponent": (1e30, "1e39"),
        "choice_name": (1.0, "  UP  "),
        "choice_fallback": (0.125, "0.7"),
        "toggle_word": (0.5, "TRUE"),
        "first_word_only": (3.0e38, "150 ms please"),
        "unicode_space": (7.0, "\u00a012.5\u3000dB"),
    }
    return {name: f32(v) + text.encode() for name, (v, text) in seeds.items()}


# class_info: the encoding read by fuzz/class_info.cpp's Builder.
KEY = {"version": 0, "type": 1, "subtype": 2, "manufacturer": 3, "name": 4, "data": 5}


def code(which, form=0):  # one of the component's three codes, as SInt32, SInt64 or Float64
    return bytes([5, which, form])


def utf8(text):
    data = text.encode()
    return bytes([6, len(data)]) + data


def latin1(data):
    return bytes([7, len(data)]) + data


def class_info(entries, top=0):
    out = bytes([top, len(entries)])
    for key, value in entries:
        out += bytes([KEY[key]]) + value
    return out


IDENTITY = [("type", code(0)), ("subtype", code(1)), ("manufacturer", code(2))]
BLOB = bytes([11, 0, 0])  # the effect's default blob, unchanged


def class_info_seeds():
    return {
        "saved_state": class_info([("version", bytes([0, 0, 0, 0, 0]))] + IDENTITY +
                                  [("name", utf8("Funk")), ("data", BLOB)]),
        "identity_only": class_info(IDENTITY),
        "wide_codes": class_info([("type", code(0, 1)), ("subtype", code(1, 2)),
                                  ("manufacturer", code(2, 1)), ("data", BLOB)]),
        "other_subtype": class_info([("type", code(0)), ("subtype", code(0)),
                                     ("manufacturer", code(2)), ("name", utf8("Other"))]),
        "name_with_nul": class_info(IDENTITY + [("name", latin1(b"Wah\x00hidden"))]),
        "name_1023_bytes": class_info(IDENTITY + [("name", bytes([9, 0, 23, 0]))]),
        "name_1024_bytes": class_info(IDENTITY + [("name", bytes([9, 0, 24, 0]))]),
        "data_as_string": class_info(IDENTITY + [("name", utf8("Kept")), ("data", utf8("QELT"))]),
        "truncated_blob": class_info(IDENTITY + [("data", bytes([11, 0, 3]))]),
        "nested": class_info(IDENTITY + [("version", bytes([13, 2, 4]) + utf8("x") + bytes([12, 1, 2, 0]))]),
        "not_a_dictionary": bytes([6, 12, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]),
    }


# properties: the calls read by fuzz/properties.cpp's Session. The handle bytes pick the objects
# and callbacks placed into the data of rows that carry them, on gets as on sets.
SET, GET, INFO, LIFECYCLE, RENDER = 0, 3, 6, 7, 8
INPUT, OUTPUT = 1, 2
PICK = {"Preset": 1, "150 ms": 3, "saved class info": 9}  # the Objects pool, in its order


def f64(v):
    return struct.pack("<d", v)


def call(op, prop, scope=0, element=0, size_choice=4, content=b"", handles=b"", how=2):
    head = bytes([op, prop, scope, element, size_choice])  # size choice 4: the row's size
    if op == SET:
        return head + bytes([1]) + content + handles + bytes([0])
    return head + bytes([how]) + content + handles + bytes([0])


def render(frames=256, host_memory=True):
    how = 0x62 | (0x10 if host_memory else 0)
    return (bytes([RENDER, how]) + struct.pack("<H", frames) + f32(0.5) + f64(120.0) +
            f64(1024.0) + bytes([1]) + u32(0) + f64(512.0) + u32(1))


def stereo_format(channels, rate=44100.0):
    return (f64(rate) + u32(0x6C70636D) + u32(1 | 8 | 32) + u32(4) + u32(1) + u32(4) +
            u32(channels) + u32(32) + u32(0))


INITIALIZE = bytes([LIFECYCLE, 0])
UNINITIALIZE = bytes([LIFECYCLE, 3])
RESET = bytes([LIFECYCLE, 2]) + u32(0) + u32(0)
INPUT_CALLBACK = call(SET, 23, INPUT, 0, content=bytes(16), handles=bytes([1]))


def properties_seeds():
    return {
        "render_from_callback": INPUT_CALLBACK + INITIALIZE + render() + render(0, False),
        "render_from_upstream": call(SET, 1, INPUT, 0, content=bytes(16), handles=bytes([1])) +
                                INITIALIZE + render(512),
        "four_channels": call(SET, 8, INPUT, 0, content=stereo_format(4, 48000.0)) +
                         call(SET, 8, OUTPUT, 0, content=stereo_format(4, 48000.0)) +
                         INPUT_CALLBACK + INITIALIZE + render(64) + RESET + UNINITIALIZE,
        "rates_and_frames": call(SET, 2, OUTPUT, 0, content=f64(96000.0)) +
                            call(SET, 14, 0, 0, content=u32(4096)) + INITIALIZE +
                            call(SET, 14, 0, 0, content=u32(64)),
        "host_callbacks": INPUT_CALLBACK +
                          call(SET, 27, 0, 0, content=bytes(40), handles=bytes([1, 1, 1, 1])) +
                          INITIALIZE + render(128),
        "bypass_and_errors": INPUT_CALLBACK + INITIALIZE +
                             call(SET, 21, 0, 0, content=u32(1)) + render() +
                             call(SET, 22, 0, 0, content=u32(0xFFFFFFCE)) +
                             call(GET, 22, 0, 0, content=bytes(4)),
        "state": call(GET, 0, 0, 0, content=bytes(8), handles=bytes(1)) + call(SET, 0, 0, 0, content=bytes(8),
                                           handles=bytes([PICK["saved class info"]])) +
                 call(SET, 36, 0, 0, content=u32(5) + bytes(12), handles=bytes([PICK["Preset"]])) +
                 call(GET, 36, 0, 0, content=bytes(16), handles=bytes(1)),
        "parameter_descriptions": call(GET, 3, 0, 0, content=bytes(36)) + call(GET, 4, 0, 6, content=bytes(104)) + call(GET, 16, 0, 6, content=bytes(8)) +
                                  call(GET, 33, 0, 0, content=u32(256) + bytes(20),
                                       handles=f32(150.0) + bytes([1])) +
                                  call(GET, 34, 0, 0, content=u32(384) + u32(4) + bytes(8)) +
                                  call(GET, 38, 0, 0, content=u32(256) + bytes(20),
                                       handles=bytes([1, PICK["150 ms"]])),
        "queries": bytes([INFO, 8, OUTPUT, 0, 3, INFO, 13, 0, 0, 3, INFO, 60, 0, 0, 3]) +
                   call(GET, 13, 0, 0, content=bytes(4)) + call(GET, 8, INPUT, 0, content=bytes(40)),
    }


def shared_arrays(levels, refs, loop=False):
    """A binary property list of arrays, each holding `refs` references to the one below: a
    kilobyte that expands into refs**levels copies. With `loop`, an array that holds itself."""
    out = bytearray(b"bplist00")
    offsets = []
    if loop:
        offsets.append(len(out))
        out += bytes([0xA1, 0x00])
    else:
        for level in range(levels):
            offsets.append(len(out))
            out += bytes([0xAF, 0x10, refs]) + bytes([level + 1]) * refs
        offsets.append(len(out))
        out += bytes([0x10, 0x01])
    table = len(out)
    for offset in offsets:
        out += struct.pack(">H", offset)
    out += bytes(6) + bytes([2, 1]) + struct.pack(">QQQ", len(offsets), 0, table)
    return bytes(out)


# Tokens of both forms for the preset fuzzer's mutations (libFuzzer's -dict).
PRESET_DICT = [b"<array>", b"</array>", b"<dict>", b"</dict>", b"<array/>", b"<dict/>",
               b"<key>", b"</key>", b"<string>", b"</string>", b"<integer>", b"</integer>",
               b"<real>", b"</real>", b"<data>", b"</data>", b"<true/>", b"<false/>",
               b"<date>", b"<!--", b"-->", b"<![CDATA[", b"]]>", b"bplist00",
               b"\xaf\x10", b"\xdf\x10", b"\xa1\x00", b"\x10\x01", b"\x5f\x10"]


def preset_dict():
    lines = []
    for token in PRESET_DICT:
        text = "".join(chr(c) if 32 <= c < 127 and c not in (34, 92) else "\\x%02x" % c
                       for c in token)
        lines.append('"%s"' % text)
    return ("\n".join(lines) + "\n").encode()


def preset_seeds():
    import plistlib
    state = blob(GLOAMER_DEFAULTS)
    preset = {"version": 0, "type": 0x61756678, "subtype": 0x476C6D72, "manufacturer": 0x51656C74,
              "name": "Funky", "data": state}
    xml = plistlib.dumps(preset, fmt=plistlib.FMT_XML)
    head = (b'<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>'
            b"<key>type</key><integer>1635083896</integer>"
            b"<key>subtype</key><integer>1198288242</integer>"
            b"<key>manufacturer</key><integer>1365601396</integer>")
    tail = b"</dict></plist>"
    return {
        "saved_xml": xml,
        "saved_binary": plistlib.dumps(preset, fmt=plistlib.FMT_BINARY),
        "other_subtype": plistlib.dumps(dict(preset, subtype=0x586C6D72), fmt=plistlib.FMT_BINARY),
        "kinds": plistlib.dumps({"a": [True, 1.5, -7, b"\x00\x01", {"b": "text"}], "c": {}},
                                fmt=plistlib.FMT_BINARY),
        "date": head + b"<key>when</key><date>2024-01-01T00:00:00Z</date>" + tail,
        "not_utf8": head + b"<key>name</key><string>Fun\xff\xfeky</string>" + tail,
        "nested": head + b"<key>deep</key>" + b"<array>" * 200 + b"</array>" * 200 + tail,
        "nested_deep": head + b"<key>deep</key>" + b"<array>" * 5000 + b"</array>" * 5000 + tail,
        "nested_in_bounds": head + b"<key>deep</key>" + b"<array>" * 120 + b"</array>" * 120 + tail,
        "shared_references": shared_arrays(6, 200),
        "shared_in_bounds": shared_arrays(3, 40),
        "inside_itself": shared_arrays(0, 0, loop=True),
        "binary_nested": shared_arrays(200, 1),
        "many_keys": head + b"".join(b"<key>k%d</key><true/>" % i for i in range(3000)) + tail,
        "not_a_dictionary": plistlib.dumps([1, 2, 3], fmt=plistlib.FMT_XML),
    }


def write(target, seeds):
    folder = ROOT / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write("load", load_seeds())
    write("value_text", value_text_seeds())
    write("class_info", class_info_seeds())
    write("properties", properties_seeds())
    write("preset", preset_seeds())
    (ROOT.parent / "preset.dict").write_bytes(preset_dict())

#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (fuzz/corpus/<target>/) from the example
instruments, the instrument texts and statement lines of the tests and small
hand-made files of each format. Each target's input layout is described in
fuzz/support/fuzz_targets.h."""
import glob
import hashlib
import math
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def put(target, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(s):
    return (s.replace('\\r', '\r').replace('\\n', '\n').replace('\\t', '\t').replace('\\"', '"')
            .replace('\\\\', '\\'))


def literals(pattern):
    for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
        with open(path, encoding="utf-8", errors="replace") as f:
            for m in LITERAL.finditer(f.read()):
                yield unescape(m.group(1))


# ---- statement lines: a flag byte, then the line ----
seen = set()
for text in literals("tests/language/*_test.cpp"):
    if "=" in text and 3 <= len(text) <= 200 and text not in seen and len(seen) < 300:
        seen.add(text)
        put("statement_line", b"\x00" + text.encode("latin-1", "replace"))
put("statement_line", b"\x00a = 1\nb = SIN(a) * FILT(1, a, 2500, 0)\nLABEL x\nIF b > 0 GOTO x")

# ---- instrument files: the examples and the tests' instrument texts ----
for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.txt"))):
    with open(path, "rb") as f:
        put("instrument_file", f.read())
count = 0
for text in literals("tests/*/*.cpp"):
    if "LAYER\r\n" in text and count < 200:
        count += 1
        put("instrument_file", text)

# Instruments naming the files the target writes next to them.
companions = [
    'SAMPLE 0, "row.wav"\r\nSAMPLEUI 0, 10, 20, "Row"\r\nLAYER\r\nOUT = OSCG("S", 0)\r\n',
    'TEMPERAMENT "Temperaments/scale.scl", "Temperaments/map.kbm"\r\nLAYER\r\nOUT = FREQ * 0.001\r\n',
    'TEMPERAMENT "Temperaments/tuning.tun"\r\nLAYER\r\nOUT = KEYF * 0.01\r\n',
    'VSTVARS 4\r\nSEQUENCERI "ACTIVATE 0; LOADTAPE take.tap"\r\nLAYER\r\nOUT = GAIN * 0.25\r\n',
]
for text in companions:
    put("instrument_file", text)

# ---- audio files ----


def riff(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def chunk(cid, body, big=False):
    size = struct.pack(">I" if big else "<I", len(body))
    return cid + size + body + (b"\x00" if len(body) % 2 else b"")


def wav(tag, channels, bits, samples, extensible=False):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, 48000, 48000 * block, block, bits)
    if extensible:
        fmt += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", tag) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    return riff([chunk(b"fmt ", fmt), chunk(b"data", samples)])


def ext80(rate):
    e, m = 16383 + 15, int(rate) << (63 - 15)
    while m >= 1 << 64:
        m >>= 1
        e += 1
    return struct.pack(">HQ", e, m)


def aiff(channels, bits, samples, compression=None):
    frames = len(samples) // (channels * bits // 8)
    comm = struct.pack(">hIh", channels, frames, bits) + ext80(48000)
    kind = b"AIFF"
    chunks = []
    if compression:
        kind = b"AIFC"
        comm += compression + b"\x00\x00"
        chunks.append(chunk(b"FVER", struct.pack(">I", 0xA2805140), True))
    chunks.append(chunk(b"COMM", comm, True))
    chunks.append(chunk(b"SSND", struct.pack(">II", 0, 0) + samples, True))
    body = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


wave = [math.sin(i * 0.2) * 0.5 for i in range(64)]
i16le = b"".join(struct.pack("<h", int(v * 32767)) for v in wave)
i16be = b"".join(struct.pack(">h", int(v * 32767)) for v in wave)
i24le = b"".join(struct.pack("<i", int(v * 8388607))[:3] for v in wave)
f32le = b"".join(struct.pack("<f", v) for v in wave)
f32be = b"".join(struct.pack(">f", v) for v in wave)
f64le = b"".join(struct.pack("<d", v) for v in wave)
u8 = bytes(int(128 + v * 127) for v in wave)
put("audio_file", wav(1, 1, 16, i16le))
put("audio_file", wav(1, 2, 16, i16le))
put("audio_file", wav(1, 1, 24, i24le))
put("audio_file", wav(1, 1, 8, u8))
put("audio_file", wav(3, 1, 32, f32le))
put("audio_file", wav(3, 1, 64, f64le))
put("audio_file", wav(1, 2, 16, i16le, extensible=True))
put("audio_file", wav(3, 1, 32, f32le, extensible=True))
put("audio_file", aiff(1, 16, i16be))
put("audio_file", aiff(2, 16, i16be))
put("audio_file", aiff(1, 16, i16le, b"sowt"))
put("audio_file", aiff(1, 32, f32be, b"fl32"))
put("audio_file", aiff(1, 16, i16be, b"NONE"))

# ---- tuning files: kind byte (0 scl, 1 kbm, 2 tun), scale size, file ----
put("tuning_file", b"\x00\x3c" + b"! test.scl\r\nA test scale\r\n 12\r\n!\r\n" +
    b"".join(b"%d.0\r\n" % (i * 100) for i in range(1, 13)))
put("tuning_file", b"\x00\x3c! just.scl\nJust\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n")
put("tuning_file", b"\x01\x0c! map.kbm\n12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n")
put("tuning_file", b"\x01\x07! map.kbm\n7\n10\n100\n60\n69\n440.0\n7\nx\n1\n2\nx\n4\n5\n6\n")
put("tuning_file", b"\x02\x00[Tuning]\r\n" + b"".join(b"note %d=%d\r\n" % (k, k * 100) for k in range(128)))
put("tuning_file", b"\x02\x00[Exact Tuning]\r\nbasefreq = 8.1757989156\r\n" +
    b"".join(b"note %d=%.4f\r\n" % (k, k * 100.0) for k in range(128)))

# ---- tape files: flag byte (channels, status), then the file ----
tape = b"0.0000000, 0.0312500, 60.2500000, 100.0000000, 64.0000000, 0\r\n" \
       b"0.0078125, 0.0078125, 1007.0000000, 99.5000000, 0.0000000, 3\r\n" \
       b"1.0000000, 2.0000000, 64.0000000, 1.0000000, 127.0000000, 15\r\n" \
       b"0.5, 0.5, 136.0, 90.0, 0.0, 0\r\n"
for flags in (0x00, 0x01, 0x40, 0x81, 0xFE):
    put("tape_file", bytes([flags]) + tape)

# ---- state chunks: flag byte (bit 0 instrument path, bit 1 tape path,
# bit 2 sample row paths), then the record ----
SIZE = 21144
record = bytearray(SIZE)
struct.pack_into("<4f", record, 512, 0.5, 0.25, 1.0, 0.0)
struct.pack_into("<f", record, 21136, 1.0)
put("state_chunk", b"\x03" + bytes(record))
row = 1544
record[row] = 1
struct.pack_into("<qqqqqfiiiiiii", record, row + 520, 0, 10000000000, 0, 10000000000, 10000000000, 69.0,
                 0, 0, 10, 10, 10, 0, 0)
put("state_chunk", b"\x07" + bytes(record))
put("state_chunk", b"\x01" + bytes(record[:512]))
put("state_chunk", b"\x00")

# ---- MIDI scripts: op byte (0-2, 7 events; 3 time; 4 render; 5 parameter;
# 6 suspend and resume) and its operands ----


def midi(status, d1, d2, delta=0):
    return bytes([0x00]) + struct.pack("<H", delta + 8) + bytes([status, d1, d2])


def events(*evs):
    return bytes([0x00, len(evs) - 1]) + b"".join(evs)


render = bytes([0x04]) + struct.pack("<H", 63)
time = bytes([0x03, 0x02, 0x00, 4, 4]) + struct.pack("<hhi", 0, 0, 0) + bytes([0]) + struct.pack("<i", 0x2 | 0x200 | 0x400 | 0x2000)
put("midi_events", events(midi(0x90, 60, 100)) + render * 3 + events(midi(0x80, 60, 0)) + render)
put("midi_events", time + events(midi(0x90, 60, 100), midi(0xB0, 1, 64, 10), midi(0xE0, 0, 80, 20)) + render * 2 +
    events(midi(0xB0, 64, 127), midi(0x80, 60, 0)) + render + events(midi(0xB0, 123, 0)) + render)
put("midi_events", events(midi(0x90, 60, 100)) + bytes([0x05, 0, 0, 128]) + render + bytes([0x06]) + render)
put("midi_events", events(midi(0xC0, 5, 0), midi(0xB0, 0, 1), midi(0xD0, 90, 0), midi(0xA0, 60, 50)) + render)
put("midi_events", bytes([0x00, 0x00, 0x07, 0x08, 0x00, 6]) + b"\xf0\x7e\x7f\x09\x01\xf7" + render)

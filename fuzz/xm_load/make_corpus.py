#!/usr/bin/python3
"""Writes the seed corpus of the module-loading fuzz target: a few tiny XM
modules made here, field by field, plus truncated and damaged copies.

Run from anywhere: /usr/bin/python3 fuzz/xm_load/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def header(channels, patterns, instruments, orders, tempo=6, bpm=125, flags=1, header_size=276, restart=0):
    data = b"Extended Module: " + b"corpus".ljust(20, b" ") + b"\x1a" + b"script".ljust(20, b" ") + b"\x04\x01"
    data += struct.pack("<IHHHHHHHH", header_size, len(orders), restart, channels, patterns, instruments, flags, tempo, bpm)
    data += bytes(orders).ljust(256, b"\0")
    return data.ljust(60 + header_size, b"\0")[: 60 + header_size]


def pattern(rows, cells, channels, packed=True):
    body = bytearray()
    for k in range(rows * channels):
        note, ins, vol, eff, par = cells[k] if k < len(cells) else (0, 0, 0, 0, 0)
        if packed:
            fields = [note, ins, vol, eff, par]
            flag = 0x80
            for i, f in enumerate(fields):
                if f:
                    flag |= 1 << i
            body.append(flag)
            body.extend(f for f in fields if f)
        else:
            body.extend([note, ins, vol, eff, par])
    return struct.pack("<IBHH", 9, 0, rows, len(body)) + bytes(body)


def delta8(values):
    out, prev = bytearray(), 0
    for v in values:
        out.append((v - prev) & 0xFF)
        prev = v
    return bytes(out)


def delta16(values):
    out, prev = bytearray(), 0
    for v in values:
        out += struct.pack("<H", (v - prev) & 0xFFFF)
        prev = v
    return bytes(out)


def instrument(samples, vol_env=(), pan_env=(), vol_type=0, pan_type=0, sustain=0, loop=(0, 0), fadeout=256,
               vibrato=(0, 0, 0, 0)):
    """samples: list of (data bytes, loop start bytes, loop length bytes, type, volume, relative note)."""
    if not samples:
        return struct.pack("<I", 29) + b"inst".ljust(22, b"\0") + b"\0" + struct.pack("<H", 0)
    head = b"inst".ljust(22, b"\0") + b"\0" + struct.pack("<HI", len(samples), 40)
    head += bytes((k * len(samples)) // 96 for k in range(96))
    for env in (vol_env, pan_env):
        points = list(env)[:12] + [(0, 0)] * (12 - min(len(env), 12))
        head += b"".join(struct.pack("<HH", x, y) for x, y in points)
    head += bytes([len(vol_env), len(pan_env), sustain, loop[0], loop[1], sustain, loop[0], loop[1], vol_type, pan_type])
    head += bytes(vibrato) + struct.pack("<H", fadeout)
    head = struct.pack("<I", 263) + head.ljust(259, b"\0")
    sample_heads, sample_data = b"", b""
    for data, loop_start, loop_length, kind, volume, relative in samples:
        sample_heads += struct.pack("<IIIBbBBb", len(data), loop_start, loop_length, volume, 0, kind, 128, relative)
        sample_heads += b"\0" + b"sample".ljust(22, b"\0")
        sample_data += data
    return head + sample_heads + sample_data


def module(channels, patterns, instruments, orders, **kw):
    data = header(channels, len(patterns), len(instruments), orders, **kw)
    return data + b"".join(patterns) + b"".join(instruments)


def modules():
    tone = [int(100 * ((k % 16) - 8) / 8) for k in range(64)]
    square = [20000 if (k // 8) % 2 else -20000 for k in range(64)]
    lead = instrument([(delta8(tone), 16, 32, 1, 64, 0)], vol_env=[(0, 64), (8, 32), (32, 0)], vol_type=3,
                      sustain=1, vibrato=(1, 4, 8, 16))
    bass = instrument([(delta16(square), 32, 64, 0x12, 48, -12)], pan_env=[(0, 0), (16, 64)], pan_type=5,
                      loop=(0, 1))
    effects = [(49, 1, 0x40, 0x0, 0x37), (37, 2, 0x20, 0x3, 0x10), (0, 0, 0x65, 0x4, 0x44), (97, 0, 0, 0xA, 0x0F),
               (61, 1, 0xC0, 0xE, 0x91), (25, 2, 0, 0x9, 0x08), (0, 0, 0, 0x1B, 0x23), (0, 0, 0, 0xB, 0x00),
               (50, 1, 0, 0x14, 0x02), (0, 0, 0xF5, 0x1D, 0x21), (0, 0, 0, 0xF, 0x1F), (0, 0, 0, 0x10, 0x20)]
    yield "simple.xm", module(2, [pattern(4, [(49, 1, 0, 0, 0), (0, 0, 0, 0, 0), (97, 0, 0, 0, 0)], 2)],
                              [instrument([(delta8(tone), 0, 0, 0, 64, 0)])], [0])
    yield "effects.xm", module(4, [pattern(16, effects, 4), pattern(8, effects[::-1], 4, packed=False)],
                               [lead, bass, instrument([])], [0, 1, 0, 3], restart=1)
    yield "amiga_header.xm", module(3, [pattern(32, effects, 3)], [bass, lead], [0, 0], flags=0,
                                    header_size=300, tempo=3, bpm=200)
    yield "empty_patterns.xm", module(1, [struct.pack("<IBHH", 9, 0, 0, 0), struct.pack("<IBHH", 9, 0, 8, 0)],
                                      [lead], [0, 1, 7], tempo=1, bpm=32)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in modules():
        stem = name[:-3]
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        # Truncated copies: inside the header, the patterns and the sample data.
        for cut in (100, len(data) // 3, len(data) - 7):
            with open(os.path.join(OUT, f"{stem}_cut{cut}.xm"), "wb") as f:
                f.write(data[:cut])
        # A damaged copy: every 23rd byte after the identification flipped.
        damaged = bytearray(data)
        for k in range(60, len(damaged), 23):
            damaged[k] ^= 0xA5
        with open(os.path.join(OUT, f"{stem}_damaged.xm"), "wb") as f:
            f.write(bytes(damaged))


if __name__ == "__main__":
    main()

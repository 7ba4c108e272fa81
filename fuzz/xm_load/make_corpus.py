#!/usr/bin/python3
"""Writes the seed corpus of the module-loading fuzz target: a few tiny XM
modules made here, field by field, plus truncated and damaged copies.

Run from anywhere: /usr/bin/python3 fuzz/xm_load/make_corpus.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
sys.path.insert(0, os.path.join(HERE, "..", "..", "assets", "make"))
from xm_write import delta8, delta16, instrument_header, module_header, packed_cell, sample_header  # noqa: E402
from xm_write import pattern as pattern_bytes  # noqa: E402


def header(channels, patterns, instruments, orders, tempo=6, bpm=125, flags=1, header_size=276, restart=0):
    return module_header(b"corpus".ljust(20, b" "), b"script".ljust(20, b" "), channels, orders, patterns,
                         instruments, tempo, bpm, flags, restart, header_size)


def pattern(rows, cells, channels, packed=True):
    body = bytearray()
    for k in range(rows * channels):
        fields = cells[k] if k < len(cells) else (0, 0, 0, 0, 0)
        body += packed_cell(fields) if packed else bytes(fields)
    return pattern_bytes(rows, body)


def instrument(samples, vol_env=(), pan_env=(), vol_type=0, pan_type=0, sustain=0, loop=(0, 0), fadeout=256,
               vibrato=(0, 0, 0, 0)):
    """samples: list of (data bytes, loop start bytes, loop length bytes, type, volume, relative note)."""
    name = b"inst".ljust(22, b"\0")
    if not samples:
        return struct.pack("<I", 29) + name + b"\0" + struct.pack("<H", 0)
    note_map = [(k * len(samples)) // 96 for k in range(96)]
    head = instrument_header(name, len(samples), note_map, vol_env, pan_env, vol_type, pan_type,
                             (sustain, *loop), (sustain, *loop), vibrato, fadeout)
    sample_heads, sample_data = b"", b""
    for data, loop_start, loop_length, kind, volume, relative in samples:
        sample_heads += sample_header(len(data), loop_start, loop_length, volume, 0, kind, 128, relative,
                                      b"sample".ljust(22, b"\0"))
        sample_data += data
    return head + sample_heads + sample_data


def module(channels, patterns, instruments, orders, **kw):
    data = header(channels, len(patterns), len(instruments), orders, **kw)
    return data + b"".join(patterns) + b"".join(instruments)


# Every effect the replay knows, and a few it does not, as (note, instrument,
# volume column, effect, parameter); a note where the effect acts on one.
EVERY_EFFECT = [
    (0, 0, 0, 0x0, 0x37), (0, 0, 0, 0x1, 0x08), (0, 0, 0, 0x2, 0x08), (37, 0, 0, 0x3, 0x10),
    (0, 0, 0, 0x4, 0x48), (61, 0, 0, 0x5, 0x03), (0, 0, 0, 0x6, 0x20), (0, 0, 0, 0x7, 0x46),
    (0, 0, 0, 0x8, 0x30), (49, 1, 0, 0x9, 0x01), (0, 0, 0, 0xA, 0x0F), (0, 0, 0, 0xA, 0xF0),
    (0, 0, 0, 0xC, 0x20), (0, 0, 0, 0xE, 0x01), (0, 0, 0, 0xE, 0x13), (0, 0, 0, 0xE, 0x23),
    (0, 0, 0, 0xE, 0x31), (0, 0, 0, 0xE, 0x41), (0, 0, 0, 0xE, 0x46), (53, 1, 0, 0xE, 0x58),
    (0, 0, 0, 0xE, 0x72), (0, 0, 0, 0xE, 0x75), (0, 0, 0, 0xE, 0x8C), (50, 2, 0, 0xE, 0x92),
    (0, 0, 0, 0xE, 0xA4), (0, 0, 0, 0xE, 0xB4), (0, 0, 0, 0xE, 0xC1), (51, 1, 0, 0xE, 0xD1),
    (0, 0, 0, 0xE, 0xF0), (0, 0, 0, 0x10, 0x30), (0, 0, 0, 0x11, 0x02), (0, 0, 0, 0x11, 0x20),
    (0, 0, 0, 0x14, 0x02), (0, 0, 0, 0x15, 0x08), (0, 0, 0, 0x15, 0x40), (0, 0, 0, 0x19, 0x0F),
    (0, 0, 0, 0x19, 0xF0), (0, 0, 0, 0xE, 0x42), (0, 0, 0, 0xE, 0x73),
    (52, 2, 0, 0x1B, 0x52), (0, 0, 0, 0x1D, 0x21), (0, 0, 0, 0x21, 0x15), (0, 0, 0, 0x21, 0x25),
    (0, 0, 0, 0x12, 0x44), (0, 0, 0, 0x23, 0x01),
]
# Every kind of volume column byte: set volume, slides, fine slides, vibrato
# speed and depth, panning, panning slides, tone portamento, and two that do nothing.
EVERY_VOLUME = [0x30, 0x63, 0x73, 0x82, 0x92, 0xA4, 0xB6, 0xC8, 0xD3, 0xE3, 0xF4, 0x05, 0x55]


def every_effect_patterns(channels, flip):
    """Two patterns of 8 rows: notes on every channel, then each effect (twice:
    with its parameter and with 00 for the remembered one), each volume column
    byte, and the effects that change the flow at the end; then a pattern of
    two rows that plays to its end. Vibrato and tremolo follow on alternate
    channels, odd or even ones as flip says, so the waveform commands meet both."""
    rows = [[(0, 0, 0, 0, 0)] * channels for _ in range(8)]
    for c in range(channels):
        rows[0][c] = (25 + c * 3 % 60, 1 + c % 3, 0x40 if c % 3 else 0, 0, 0)
    for k, (note, ins, vol, eff, par) in enumerate(EVERY_EFFECT):
        rows[1 + k // channels][k % channels] = (note, ins, vol, eff, par)
        c = (k + 7) % channels
        remembered = par & 0xF0 if eff in (0xE, 0x21) else par if eff == 0x10 else 0  # G00 would silence the rest
        rows[3 + k // channels][c] = (note, ins, vol, eff, remembered)
    for c in range(channels):
        note, ins, _, eff, par = EVERY_EFFECT[(c * 5) % len(EVERY_EFFECT)]
        vol = EVERY_VOLUME[c % len(EVERY_VOLUME)]
        rows[5][c] = (note or (40 if vol >> 4 == 0xF else 0), ins, vol, eff, par)
        rows[6][c] = (0, 0, EVERY_VOLUME[(c + 5) % len(EVERY_VOLUME)], *((0x4, 0x48) if (c + flip) % 2 else (0x7, 0x46)))
    rows[6][0] = (0, 0, 0, 0xE, 0x60)
    for c, cell in enumerate([(0, 0, 0, 0xE, 0x61), (0, 0, 0, 0xE, 0xE1), (0, 0, 0, 0xF, 0x02),
                              (0, 0, 0, 0xF, 0x7D), (0, 0, 0, 0xB, 0x01), (0, 0, 0, 0xD, 0x02)]):
        rows[7][c] = cell
    first = [cell for row in rows for cell in row]
    second = [cell for row in reversed(rows[1:]) for cell in row] + [(0, 0, 0, 0xB, 0x00)]
    short = [(49 + c % 12, 1 + c % 3, 0, 0, 0) for c in range(channels)]
    return [pattern(8, first, channels), pattern(8, second, channels), pattern(2, short, channels)]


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
    # Fast enough that the fuzz target's quarter second reaches the last row.
    # A volume envelope that runs out, and auto-vibrato of the other waveforms.
    fading = instrument([(delta8(tone), 0, 64, 2, 40, 12)], vol_env=[(0, 64), (3, 20), (6, 0)], vol_type=1,
                        vibrato=(3, 0, 12, 20))
    squares = instrument([(delta16(square), 0, 128, 0x11, 64, 0)], vibrato=(2, 2, 6, 30))
    yield "every_effect.xm", module(32, every_effect_patterns(32, 0), [lead, bass, fading], [0, 1], tempo=3, bpm=255)
    yield "every_effect_amiga.xm", module(16, every_effect_patterns(16, 1), [squares, lead, fading], [2, 0, 1],
                                          flags=0, tempo=2, bpm=255)
    # Headers that once misled the loader: two samples declared at 2^26 frames
    # in a 688-byte file, and a default tempo of 65535.
    declared = bytearray(instrument([(b"", 0, 0, 0, 64, 0), (b"", 0, 0, 0, 64, 0)]))
    for k in range(2):
        struct.pack_into("<I", declared, 263 + 40 * k, 1 << 26)
    yield "declared_huge_samples.xm", module(2, [struct.pack("<IBHH", 9, 0, 64, 0)], [bytes(declared)], [0])
    yield "tempo_65535.xm", module(2, [pattern(4, [(49, 1, 0, 0, 0)], 2)], [lead], [0], tempo=65535)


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

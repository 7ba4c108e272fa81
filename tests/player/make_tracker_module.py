#!/usr/bin/python3
"""Writes tests/player/tracker_module.xm: a small module laid out as trackers
save one, for the loader's tests. Every byte is written here: a 276-byte
header, the module name padded with zero bytes and the tracker name with
spaces, patterns packed cell by cell (a cell with all five fields stored
whole, an empty pattern stored without data), 263-byte instrument headers
with all twelve points of both envelopes, 40-byte sample headers, names
padded with zero bytes, and delta-coded 8- and 16-bit sample data.

Run from anywhere:
    /usr/bin/python3 tests/player/make_tracker_module.py            # write the module
    /usr/bin/python3 tests/player/make_tracker_module.py --expect F # fail unless F holds exactly it
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "tracker_module.xm")
sys.path.insert(0, os.path.join(HERE, "..", "..", "assets", "make"))
from xm_write import (delta8, delta16, instrument_header, module_header, packed_cell, sample_header,  # noqa: E402
                      text)
from xm_write import pattern as pattern_bytes  # noqa: E402

CHANNELS = 6
KEY_OFF = 97


def pattern(rows, cells):
    """cells: {(row, channel): (note, instrument, volume, effect, parameter)}. A
    cell with every field set is stored whole, the others behind a flag byte;
    a pattern without notes is stored without data."""
    body = bytearray()
    for row in range(rows if cells else 0):
        for channel in range(CHANNELS):
            fields = cells.get((row, channel), (0, 0, 0, 0, 0))
            body += bytes(fields) if all(fields) else packed_cell(fields)
    return pattern_bytes(rows, body)


def sample(values, bits, loop, loop_start, loop_length, volume, finetune, panning, relative, name):
    """Header and data of a sample; loop 0 none, 1 forward, 2 ping-pong; lengths and loop points in frames."""
    width = bits // 8
    kind = loop | (0x10 if bits == 16 else 0)
    head = sample_header(len(values) * width, loop_start * width, loop_length * width, volume, finetune, kind, panning,
                         relative, text(name, 22))
    return head, delta8(values) if bits == 8 else delta16(values)


def instrument(name, samples=(), note_map=(0,) * 96, **envelopes):
    """An instrument header of 263 bytes (also without samples), its sample
    headers, then their data."""
    head = instrument_header(text(name, 22), len(samples), note_map, **envelopes)
    return head + b"".join(s[0] for s in samples) + b"".join(s[1] for s in samples)


def waves():
    lead = [((k * 5) % 200) - 100 for k in range(256)]
    bass = [((k * 997) % 60000) - 30000 for k in range(192)]
    kick = [max(-128, min(127, 127 - k)) for k in range(300)]
    snare = [((k * 7919) % 50001) - 25000 for k in range(160)]
    hat = [(k % 2) * 100 - 50 for k in range(64)]
    return lead, bass, kick, snare, hat


def instruments():
    lead, bass, kick, snare, hat = waves()
    yield instrument("Lead", [sample(lead, 8, 1, 64, 128, 48, -16, 96, 12, "lead wave")],
                     volume=[(0, 64), (4, 48), (16, 40), (40, 0)], volume_type=7, volume_points=(2, 1, 2),
                     vibrato=(0, 8, 4, 20), fadeout=300)
    yield instrument("Bass", [sample(bass, 16, 2, 32, 96, 64, 5, 128, -12, "bass wave")],
                     panning=[(0, 32), (8, 0), (16, 64)], panning_type=5, panning_points=(0, 1, 2), fadeout=0x0FFF)
    drums_map = [0] * 40 + [1] * 8 + [2] * 48
    yield instrument("Drums", [sample(kick, 8, 0, 0, 0, 64, 0, 128, 0, "kick"),
                               sample(snare, 16, 0, 0, 0, 56, 0, 140, 0, "snare"),
                               sample(hat, 8, 1, 0, 64, 32, 0, 180, 24, "hat")],
                     note_map=drums_map, fadeout=1024)
    yield instrument("")


def patterns():
    melody = {}
    for row in range(0, 64, 4):
        melody[(row, 0)] = (49 + (row // 4) % 12, 1, 0x40, 0x0, 0x37 if row % 16 == 0 else 0)
        melody[(row, 1)] = (25 + (row // 8) % 5, 2, 0, 0, 0)
        melody[(row, 2)] = (41 if row % 8 == 0 else 45, 3, 0, 0, 0)
        melody[(row + 2, 2)] = (60, 3, 0x28, 0, 0)
    melody[(0, 3)] = (61, 1, 0x30, 0x4, 0x48)          # every field set: stored whole
    melody[(8, 0)] = (KEY_OFF, 0, 0, 0, 0)
    melody[(62, 4)] = (0, 0, 0xC8, 0xD, 0x00)
    fills = {(row, channel): (0, 0, 0x60 + row % 8, 0xA, 0x01) for row in range(32) for channel in (3, 5)}
    fills[(0, 0)] = (73, 4, 0x10, 0xF, 0x80)             # the empty instrument, BPM 128
    fills[(31, 1)] = (0, 0, 0, 0xB, 0x03)
    ending = {(15, c): (KEY_OFF, 0, 0, 0xF, 0x06) for c in range(CHANNELS)}
    return [pattern(64, melody), pattern(32, fills), pattern(64, {}), pattern(16, ending)]


def module():
    stored = patterns()
    inst = list(instruments())
    head = module_header(text("Dod loader test", 20), text("Dod module script", 20, b" "), CHANNELS, [0, 1, 2, 1, 3],
                         len(stored), len(inst), tempo=6, bpm=140, restart=1)
    return head + b"".join(stored) + b"".join(inst)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--expect", metavar="XM", help="write nothing; fail unless this file holds exactly the module")
    args = parser.parse_args()
    data = module()
    if args.expect:
        with open(args.expect, "rb") as f:
            if f.read() != data:
                raise SystemExit(f"{args.expect} is not the module this script makes: run {__file__}")
        return
    with open(OUT, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()

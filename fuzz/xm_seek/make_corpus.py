#!/usr/bin/python3
"""Writes the seed corpus of the seek fuzz target: a few of the module-loading
seeds and the tests' tracker module, each behind parameter bytes that choose
the songs, starts, repeat counts and seek targets (see xm_seek_fuzz.cpp).

Run from anywhere: /usr/bin/python3 fuzz/xm_seek/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
ROOT = os.path.join(HERE, "..", "..")
MODULES = [
    os.path.join(ROOT, "fuzz", "xm_load", "corpus", name)
    for name in ("simple.xm", "effects.xm", "every_effect.xm", "every_effect_amiga.xm", "empty_patterns.xm",
                 "tempo_65535.xm", "simple_damaged.xm")
] + [os.path.join(ROOT, "tests", "player", "tracker_module.xm")]

# song, start kind, start, repeat, frame target, its kind, time, order, row, last repeat
PARAMETERS = {
    "plain": (0, 0, 0, 0, 100000, 200, 1.5, 0, 3, 0),
    "subsong_repeat": (1, 1, 1, 2, 2000000, 255, 2.0, 1, 0, 1),
    "extremes": (-1, 2, -1, -1, 0, 3, float("nan"), -1, 300, 2),
    "negative": (5, 1, 7, 1, 1, 0, -1.0, 0, 63, 1),
    "far": (0, 2, 0, 1, 0, 4, 1.0e300, 0, 16, 0),
}


def parameters(subsong, flags, start, repeat, frame, choice, seconds, order, row, last):
    near = 12  # a near time of 4 s
    return (struct.pack("<bBbbIBBbHBxx", subsong, flags, start, repeat, frame, choice, near, order, row, last)
            + struct.pack("<d", seconds))


def main():
    os.makedirs(OUT, exist_ok=True)
    for path in MODULES:
        with open(path, "rb") as f:
            module = f.read()
        stem = os.path.splitext(os.path.basename(path))[0]
        for name, values in PARAMETERS.items():
            prefix = parameters(*values)
            assert len(prefix) == 24
            with open(os.path.join(OUT, f"{stem}_{name}.bin"), "wb") as f:
                f.write(prefix + module)


if __name__ == "__main__":
    main()

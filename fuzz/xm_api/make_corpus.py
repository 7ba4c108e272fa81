#!/usr/bin/python3
"""Writes the seed corpus of the interface fuzz target: the modules of the
module-loading corpus (fuzz/xm_load/corpus, made by its script), each behind
the five control bytes that choose a load path (and live playback) and seed
the chunk sizes, so that every path starts with modules that load and
modules that do not.

Run from anywhere: /usr/bin/python3 fuzz/xm_api/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "xm_load", "corpus")
OUT = os.path.join(HERE, "corpus")

# Control byte 0: the load path (bit 2: a sample reader on the file callbacks;
# bit 3: live playback).
PATHS = {
    "memory": 0,
    "callbacks": 1,
    "callbacks_reader": 1 | 4,
    "stream": 2,
    "stream_reader": 3,
}
LIVE = {
    "memory_live": 0 | 8,
    "callbacks_live": 1 | 8,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    modules = sorted(name for name in os.listdir(SOURCE) if name.endswith(".xm"))
    for index, name in enumerate(modules):
        with open(os.path.join(SOURCE, name), "rb") as f:
            module = f.read()
        whole = "_cut" not in name and "_damaged" not in name
        # Whole modules go through every path, also live; cut and damaged ones through two.
        paths = list(PATHS) + list(LIVE) if whole else list(dict.fromkeys([list(PATHS)[index % len(PATHS)], "stream"]))
        for number, path in enumerate(paths):
            seed = 0x9E3779B9 * (index * 8 + number + 1) & 0xFFFFFFFF
            control = struct.pack("<BI", {**PATHS, **LIVE}[path], seed)
            with open(os.path.join(OUT, f"{name[:-3]}_{path}.bin"), "wb") as f:
                f.write(control + module)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Prints one Markdown table of benchmark medians from Google Benchmark JSON
files (one per benchmark program, run with repetitions):

    table.py PROGRAM.json ...

Every benchmark's median time; the frame figures (frame_bench) also as a
multiple of BM_MemcpyFrame of the same run; every mixing figure (a frames/s
counter) also as a multiple of real time at 44100 frames per second."""
import json
import os
import sys

MIX_RATE = 44100
FRAME_PROGRAM = "frame_bench"
YARDSTICK = "BM_MemcpyFrame"
NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    """(name, nanoseconds, entry) of every median aggregate in the file."""
    with open(path) as file:
        report = json.load(file)
    rows = []
    for entry in report.get("benchmarks", []):
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") == "median":
            rows.append((entry["run_name"], entry["real_time"] * NANOSECONDS[entry["time_unit"]], entry))
    return rows


def duration(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    print("| program | benchmark | median | × memcpy | × real time |")
    print("|---|---|---:|---:|---:|")
    for path in paths:
        program = os.path.splitext(os.path.basename(path))[0]
        rows = medians(path)
        yardstick = next((ns for name, ns, _ in rows if name == YARDSTICK), None)
        for name, ns, entry in rows:
            memcpy = f"{ns / yardstick:.2f}" if program == FRAME_PROGRAM and yardstick else ""
            realtime = f"{entry['frames/s'] / MIX_RATE:.0f}" if "frames/s" in entry else ""
            print(f"| {program} | {name} | {duration(ns)} | {memcpy} | {realtime} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

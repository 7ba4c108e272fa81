"""The pieces of an XM module as the file stores them, for the scripts that
write modules field by field (the fuzz corpus, the loader tests' module).
Sizes and loop points are in bytes, as stored; sample data is delta-coded."""
import struct

HEADER_SIZE = 276          # bytes the module header counts from its size field on
INSTRUMENT_HEADER = 263    # bytes of an instrument header with samples
SAMPLE_HEADER = 40         # bytes of a sample header


def text(name, size, pad=b"\0"):
    """A stored name: its bytes, padded to size with pad."""
    data = name.encode("ascii")
    assert len(data) <= size
    return data + pad * (size - len(data))


def module_header(name, tracker, channels, orders, patterns, instruments, tempo=6, bpm=125, flags=1, restart=0,
                  header_size=HEADER_SIZE):
    """name and tracker: 20 stored bytes each. A header size other than 276
    pads the header with zero bytes or cuts it."""
    data = b"Extended Module: " + name + b"\x1a" + tracker + struct.pack("<H", 0x0104)
    data += struct.pack("<IHHHHHHHH", header_size, len(orders), restart, channels, patterns, instruments, flags,
                        tempo, bpm)
    data += bytes(orders).ljust(256, b"\0")
    return data.ljust(60 + header_size, b"\0")[: 60 + header_size]


def packed_cell(fields):
    """A cell of (note, instrument, volume, effect, parameter) behind a flag
    byte that says which fields follow."""
    flag = 0x80
    for bit, value in enumerate(fields):
        if value:
            flag |= 1 << bit
    return bytes([flag] + [value for value in fields if value])


def pattern(rows, body):
    """A pattern of rows rows whose packed data is body."""
    return struct.pack("<IBHH", 9, 0, rows, len(body)) + bytes(body)


def delta8(values):
    out, previous = bytearray(), 0
    for value in values:
        out.append((value - previous) & 0xFF)
        previous = value
    return bytes(out)


def delta16(values):
    out, previous = bytearray(), 0
    for value in values:
        out += struct.pack("<H", (value - previous) & 0xFFFF)
        previous = value
    return bytes(out)


def envelope_points(points):
    """All twelve stored points of an envelope: the first twelve given, then zeros."""
    points = list(points)[:12]
    points += [(0, 0)] * (12 - len(points))
    return b"".join(struct.pack("<HH", x, y) for x, y in points)


def instrument_header(name, sample_count, note_map, volume=(), panning=(), volume_type=0, panning_type=0,
                      volume_points=(0, 0, 0), panning_points=(0, 0, 0), vibrato=(0, 0, 0, 0), fadeout=0):
    """The 263-byte header of an instrument with samples. name: 22 stored
    bytes; volume, panning: envelope points (the counts stored are their
    numbers); volume_points, panning_points: sustain, loop start and loop end;
    vibrato: type, sweep, depth, rate."""
    head = name + b"\0" + struct.pack("<HI", sample_count, SAMPLE_HEADER) + bytes(note_map)
    head += envelope_points(volume) + envelope_points(panning)
    head += bytes([len(volume), len(panning), *volume_points, *panning_points, volume_type, panning_type])
    head += bytes(vibrato) + struct.pack("<H", fadeout)
    return struct.pack("<I", INSTRUMENT_HEADER) + head.ljust(INSTRUMENT_HEADER - 4, b"\0")


def sample_header(length, loop_start, loop_length, volume, finetune, kind, panning, relative, name):
    """kind: loop bits 0-1 (1 forward, 2 ping-pong), bit 4 16-bit; name: 22 stored bytes."""
    return struct.pack("<IIIBbBBbB", length, loop_start, loop_length, volume, finetune, kind, panning, relative,
                       0) + name

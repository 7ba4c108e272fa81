#!/usr/bin/python3
"""Writes the demo's pictures and texts into assets/.

Every asset is drawn or composed here from scratch, and every run writes the
same bytes: the font, logo and bob pictures as Windows BMP files (headers
written by hand), the scroll text and the vector-bob object text of the DNA
helix. The tune is made by its own script.

Usage: /usr/bin/python3 assets/make/make_assets.py [output folder]
"""

import math
import os
import re
import struct
import sys

import numpy as np

# ---- Constants -------------------------------------------------------------

FontWidth, FontHeight = 320, 192      # 10 x 6 cells of 32 x 32
FontCell = 32
FontFirstCode, FontLastCode = 32, 91  # space ... "["
LogoWidth, LogoHeight = 585, 147
LogoBackground = (0, 0, 20)           # r, g, b: the frame's clear colour
BobSide = 32

ScrollAllowed = set(" ,-.4ABCDEFGHIJKLMNOPQRSTUVWY")

# ---- BMP writing -------------------------------------------------------------


def bmp_headers(width, height, bits, palette_entries, pixel_bytes):
    """File header and 40-byte information header of an uncompressed BMP."""
    offset = 14 + 40 + 4 * palette_entries
    file_header = struct.pack("<2sIHHI", b"BM", offset + pixel_bytes, 0, 0, offset)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0,
                              pixel_bytes, 2835, 2835, palette_entries, 0)
    return file_header + info_header


def bmp24(rgb):
    """A 24-bit bottom-up BMP of an (height, width, 3) uint8 array of r, g, b."""
    height, width, _ = rgb.shape
    stride = (width * 3 + 3) // 4 * 4
    rows = np.zeros((height, stride), dtype=np.uint8)
    rows[:, :width * 3] = rgb[::-1, :, ::-1].reshape(height, width * 3)
    return bmp_headers(width, height, 24, 0, rows.size) + rows.tobytes()


def bmp4(indices, palette):
    """A 4-bit bottom-up BMP of an (height, width) array of palette indices."""
    height, width = indices.shape
    assert width % 8 == 0 and len(palette) == 16
    assert int(indices.max()) < 16
    packed = (indices[::-1, 0::2] << 4 | indices[::-1, 1::2]).astype(np.uint8)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return bmp_headers(width, height, 4, 16, packed.size) + table + packed.tobytes()

# ---- The DNA object ------------------------------------------------------------

# Runs of the helix: start angle in degrees, start height, number of points.
DnaRuns = [
    (0, -304, 4), (180, 16, 6), (36, -176, 7), (270, 240, 6), (108, 16, 8),
    (324, -176, 11), (216, -304, 11), (234, -208, 2), (36, 80, 7), (270, -80, 5),
    (90, 240, 5), (234, -80, 5), (36, 208, 6), (288, 80, 5), (54, -272, 4),
    (162, -80, 3), (252, 80, 2), (324, 208, 2),
]
DnaRadius = 150
DnaMarkedRun = 11  # 0-based: the first point of this run uses image 6


def helix_coordinate(value):
    """Rounds half to even to an int, so a value within rounding of zero
    (such as 150 * cos 90 degrees) is written 0, never -0."""
    return int(round(value))


def make_dna():
    lines = ["FX   = 3DBobs", "Name = DNA", "", ""]
    for run, (angle0, height0, count) in enumerate(DnaRuns):
        if run:
            lines.append("")
        for k in range(count):
            theta = math.radians(angle0 + 18 * k)
            height = height0 + 32 * k
            if height > 240:
                height -= 576
            x = helix_coordinate(DnaRadius * math.sin(theta))
            z = helix_coordinate(DnaRadius * math.cos(theta))
            image = 6 if run == DnaMarkedRun and k == 0 else 0
            lines.append(f"Data {x}, {height}, {z}, {image}, 32, 0")
    text = "".join(line + "\r\n" for line in lines).encode("ascii")
    data = [line for line in lines if line.startswith("Data ")]
    assert len(data) == 99 and len(text) == 3019, (len(data), len(text))
    assert data[0] == "Data 0, -304, 150, 0, 32, 0"
    assert data[72] == "Data -121, -80, -88, 6, 32, 0"
    assert not re.search(r"-0\b", text.decode("ascii"))
    return text

# ---- The scroll text ---------------------------------------------------------

ScrollText = (
    "HELLO AND WELCOME TO DOD, A LITTLE DEMO MADE FOR THE LOVE OF THE OLD DAYS. "
    "LEAN BACK AND ENJOY THE SHOW - A PLASMA BAND GLOWING THROUGH THE LOGO, "
    "GREY STARS RUSHING TOWARD YOU, RASTER BARS BOUNCING UP AND DOWN AND A "
    "TWISTING DOUBLE SPIRAL OF GOLDEN BOBS SPINNING ON TOP OF IT ALL. "
    "THE TUNE IS A CHEERFUL 4 CHANNEL TRACKER SONG PLAYED BY OUR OWN LITTLE PLAYER. "
    "GREETINGS TO EVERY CODER, ARTIST AND MUSICIAN STILL PUSHING BITS FOR FUN. "
    "THE DOD TEAM THANKS YOU FOR WATCHING - PRESS THE LEFT MOUSE BUTTON WHEN "
    "YOU HAVE SEEN ENOUGH."
)


def make_scroll():
    text = ScrollText
    assert all(c in ScrollAllowed for c in text), sorted(set(text) - ScrollAllowed)
    assert 500 <= len(text) <= 530, len(text)
    return text.encode("ascii")

# ---- The font ----------------------------------------------------------------

# Glyph shapes as strokes: polylines separated by ";", points "x,y" on a
# 0 ... 10 square (x to the right, y downward) that maps onto the middle of a
# 32 x 32 cell. A polyline of one repeated point is a dot. Corners are cut at
# 45 degrees for a chunky, machined look.
GlyphStrokes = {
    " ": "",
    "!": "5,0 5,6; 4.4,9 5.6,9 5.6,10 4.4,10 4.4,9",
    '"': "3,0 3,3; 7,0 7,3",
    "#": "3.5,0 2.5,10; 7.5,0 6.5,10; 0,3 10,3; 0,7 10,7",
    "$": "10,1.5 2,1.5 0,3 0,3.5 1.5,5 8.5,5 10,6.5 10,7 8,8.5 0,8.5; 5,0 5,10",
    "%": "1,10 9,0; 0.5,0.5 2,0.5 2,2 0.5,2 0.5,0.5; 8,8 9.5,8 9.5,9.5 8,9.5 8,8",
    "&": "10,10 2,3 2,1.5 3.5,0 5.5,0 7,1.5 7,3 0,6.5 0,8.5 1.5,10 6,10 10,6",
    "'": "5,0 5,3",
    "(": "7,0 4,3 4,7 7,10",
    ")": "3,0 6,3 6,7 3,10",
    "*": "5,1 5,9; 1.5,3 8.5,7; 1.5,7 8.5,3",
    "+": "5,1.5 5,8.5; 1.5,5 8.5,5",
    ",": "5.5,7 5.5,8.5 4,10",
    "-": "2,5 8,5",
    ".": "4.4,9 5.6,9 5.6,10 4.4,10 4.4,9",
    "/": "9,0 1,10",
    "0": "3,0 7,0 9,2 9,8 7,10 3,10 1,8 1,2 3,0; 3,7 7,3",
    "1": "2.5,2.5 5,0 5,10; 2,10 8,10",
    "2": "0,2 2,0 8,0 10,2 10,3.5 8,5.5 2,5.5 0,7.5 0,10 10,10",
    "3": "0,0 8,0 10,2 10,3 8,5 10,7 10,8 8,10 0,10; 4,5 8,5",
    "4": "7,10 7,0 0,7 10,7",
    "5": "10,0 0,0 0,5 8,5 10,6.5 10,8 8,10 0,10",
    "6": "9,0 2.5,0 0,2.5 0,8 2,10 8,10 10,8 10,6.5 8,5 0,5",
    "7": "0,0 10,0 10,2.5 5,7 5,10",
    "8": "2,0 8,0 10,2 10,3 8,5 2,5 0,3 0,2 2,0; 2,5 8,5 10,7 10,8 8,10 2,10 0,8 0,7 2,5",
    "9": "1,10 7.5,10 10,7.5 10,2 8,0 2,0 0,2 0,3.5 1.5,5 10,5",
    ":": "4.4,2 5.6,2 5.6,3.2 4.4,3.2 4.4,2; 4.4,8 5.6,8 5.6,9.2 4.4,9.2 4.4,8",
    ";": "4.4,2 5.6,2 5.6,3.2 4.4,3.2 4.4,2; 5.5,7 5.5,8.5 4,10",
    "<": "8,1 2,5 8,9",
    "=": "1.5,3 8.5,3; 1.5,7 8.5,7",
    ">": "2,1 8,5 2,9",
    "?": "0,2 2,0 8,0 10,2 10,3.5 8,5 5,5 5,6; 4.4,9 5.6,9 5.6,10 4.4,10 4.4,9",
    "@": "7,7 7,3.5 3.5,3.5 3.5,7 10,7 10,2 8,0 2,0 0,2 0,8 2,10 9,10",
    "A": "0,10 0,2.5 2.5,0 7.5,0 10,2.5 10,10; 0,5.5 10,5.5",
    "B": "0,10 0,0 7.5,0 9.5,2 9.5,3 7.5,5 0,5; 7.5,5 10,7 10,8 8,10 0,10",
    "C": "10,0 2.5,0 0,2.5 0,7.5 2.5,10 10,10",
    "D": "0,0 7,0 10,3 10,7 7,10 0,10 0,0",
    "E": "10,0 0,0 0,10 10,10; 0,5 7.5,5",
    "F": "10,0 0,0 0,10; 0,5 7.5,5",
    "G": "10,0 2.5,0 0,2.5 0,7.5 2.5,10 10,10 10,5 5.5,5",
    "H": "0,0 0,10; 10,0 10,10; 0,5 10,5",
    "I": "2,0 8,0; 5,0 5,10; 2,10 8,10",
    "J": "3,0 10,0 10,7.5 7.5,10 2.5,10 0,7.5",
    "K": "0,0 0,10; 0,5 4,5 10,0; 4,5 10,10",
    "L": "0,0 0,10 10,10",
    "M": "0,10 0,0 5,5.5 10,0 10,10",
    "N": "0,10 0,0 10,10 10,0",
    "O": "2.5,0 7.5,0 10,2.5 10,7.5 7.5,10 2.5,10 0,7.5 0,2.5 2.5,0",
    "P": "0,10 0,0 7.5,0 10,2.5 10,3.5 7.5,6 0,6",
    "Q": "2.5,0 7.5,0 10,2.5 10,7.5 7.5,10 2.5,10 0,7.5 0,2.5 2.5,0; 6,6.5 10,10",
    "R": "0,10 0,0 7.5,0 10,2.5 10,3.5 7.5,6 0,6; 5,6 10,10",
    "S": "10,0 2,0 0,2 0,3 2,5 8,5 10,7 10,8 8,10 0,10",
    "T": "0,0 10,0; 5,0 5,10",
    "U": "0,0 0,7.5 2.5,10 7.5,10 10,7.5 10,0",
    "V": "0,0 0,5 4,10 6,10 10,5 10,0",
    "W": "0,0 0,10 5,4.5 10,10 10,0",
    "X": "0,0 10,10; 10,0 0,10",
    "Y": "0,0 5,5 10,0; 5,5 5,10",
    "Z": "0,0 10,0 0,10 10,10",
    "[": "7,0 3,0 3,10 7,10",
}

# Palette: 0 is the black background. 1 is the white of the lit bevel edge,
# 2 to 12 the gold ramp from pale to deep brown, 13 and 14 the dark browns of
# the shaded bevel edge, 15 a pale gold for the lit edge over the lower half.
FontPalette = [
    (0, 0, 0),
    (255, 255, 255),
    (255, 250, 214), (255, 240, 168), (255, 227, 122), (252, 210, 82),
    (246, 190, 52), (234, 168, 36), (218, 146, 28), (198, 124, 22),
    (176, 102, 18), (152, 82, 14), (126, 64, 12),
    (100, 48, 10), (74, 34, 8),
    (255, 236, 150),
]
GlyphHalfWidth = 2.7                    # strokes are 5 to 6 pixels wide
GlyphLow = 2 + GlyphHalfWidth           # keeps the ink inside pixels 2 ... 29
GlyphUnit = (29 - 2 - 2 * GlyphHalfWidth) / 10

# Ramp index down the glyph rows 2 ... 29: pale at the top, darkening to deep
# gold just above the middle, a bright band below it, then down into brown,
# the look of polished metal reflecting a horizon.
GlyphRamp = [2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9,
             3, 3, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 11, 12]


def stroke_segments(strokes):
    """The straight pieces of a glyph, in pixel coordinates of its cell."""
    segments = []
    for line in filter(None, (part.strip() for part in strokes.split(";"))):
        points = [tuple(GlyphLow + GlyphUnit * float(v) for v in p.split(","))
                  for p in line.split()]
        if len(points) == 1:
            points *= 2
        segments += list(zip(points, points[1:]))
    return segments


def glyph_distance(strokes):
    """Distance of every pixel centre of a cell to the glyph's strokes, and
    the direction (unit vector) from the nearest stroke point to the pixel."""
    py, px = np.mgrid[0:FontCell, 0:FontCell].astype(float)
    best = np.full(px.shape, 1e9)
    dx = np.zeros(px.shape)
    dy = np.zeros(px.shape)
    for (x0, y0), (x1, y1) in stroke_segments(strokes):
        ux, uy = x1 - x0, y1 - y0
        length2 = ux * ux + uy * uy
        t = np.clip(((px - x0) * ux + (py - y0) * uy) / length2, 0, 1) if length2 else 0
        ex, ey = px - (x0 + t * ux), py - (y0 + t * uy)
        dist = np.hypot(ex, ey)
        closer = dist < best
        best = np.where(closer, dist, best)
        dx = np.where(closer, ex, dx)
        dy = np.where(closer, ey, dy)
    norm = np.maximum(best, 1e-9)
    return best, dx / norm, dy / norm


def shade_glyph(strokes):
    """Palette indices of one cell: the gold ramp with a bevelled rim, lit
    from the upper left."""
    dist, nx, ny = glyph_distance(strokes)
    mask = dist <= GlyphHalfWidth
    cell = np.zeros(mask.shape, dtype=np.uint8)
    rows = np.clip(np.arange(FontCell) - 2, 0, len(GlyphRamp) - 1)
    ramp = np.broadcast_to(np.array(GlyphRamp, dtype=np.uint8)[rows][:, None], mask.shape)
    cell[mask] = ramp[mask]
    rim = mask & (dist > GlyphHalfWidth - 1.2)
    facing = -(nx + ny) / math.sqrt(2)    # 1 where the rim faces the light
    lower = np.broadcast_to(np.arange(FontCell)[:, None] >= 16, mask.shape)
    lit = rim & (facing > 0.35)
    shaded = rim & (facing < -0.35)
    cell[lit] = np.where(lower, 15, 1)[lit]
    cell[shaded] = np.where(lower, 14, 13)[shaded]
    cell[:2, :] = cell[-2:, :] = cell[:, :2] = cell[:, -2:] = 0
    return cell


def make_font():
    indices = np.zeros((FontHeight, FontWidth), dtype=np.uint8)
    for code in range(FontFirstCode, FontLastCode + 1):
        n = code - FontFirstCode
        x, y = FontCell * (n % 10), FontCell * (n // 10)
        indices[y:y + FontCell, x:x + FontCell] = shade_glyph(GlyphStrokes[chr(code)])
    assert not indices[0:FontCell, 0:FontCell].any()
    assert all(c != (0, 0, 0) for c in FontPalette[1:])
    data = bmp4(indices, FontPalette)
    assert len(data) == 30838
    return data, indices

# ---- The logo ----------------------------------------------------------------

LogoEdge = 8        # width of the chrome rim around each letter face
LogoStroke = 46     # outer thickness of a letter's strokes
LogoSlant = 0.16    # forward lean: pixels per row
LogoLight = np.array([-0.45, -0.7, 0.55]) / np.linalg.norm([-0.45, -0.7, 0.55])


def box_distance(px, py, left, top, right, bottom, radius_left, radius_right):
    """Signed distance to a box whose left and right corners have their own
    rounding radius: negative inside."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2, (bottom - top) / 2
    radius = np.where(px < cx, radius_left, radius_right)
    qx = np.abs(px - cx) - hx + radius
    qy = np.abs(py - cy) - hy + radius
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return outside + np.minimum(np.maximum(qx, qy), 0) - radius


def letter_distance(px, py, letter, left, top, width, height):
    """Signed distance to a block letter D or O in the given box."""
    right, bottom = left + width, top + height
    round_left = 12 if letter == "D" else height / 2 - 4
    round_right = height / 2 - 4
    outer = box_distance(px, py, left, top, right, bottom, round_left, round_right)
    s, t = LogoStroke, LogoStroke * 0.8
    inner = box_distance(px, py, left + s, top + t, right - s, bottom - t,
                         4 if letter == "D" else max(round_left - s, 6),
                         max(round_right - s, 6))
    return np.maximum(outer, -inner)


def chrome(d, py):
    """Colour of the rim: a rounded ridge across the rim, reflecting a sky
    that runs from white overhead through steel blue to a dark horizon and a
    lighter ground, plus a highlight from the upper left."""
    depth = np.clip(-d / LogoEdge, 0, 1)            # 0 at the outline, 1 at the face
    gy, gx = np.gradient(d)
    norm = np.hypot(gx, gy) + 1e-9
    slope = 1.6 * np.cos(math.pi * depth)            # outer half faces out, inner half in
    nx, ny = slope * gx / norm, slope * gy / norm
    nz = np.ones_like(nx)
    length = np.sqrt(nx * nx + ny * ny + nz * nz)
    nx, ny, nz = nx / length, ny / length, nz / length
    # Mirror the view ray (straight into the picture) about the normal.
    rx, ry, rz = 2 * nz * nx, 2 * nz * ny, 2 * nz * nz - 1
    up = np.clip(-ry * 0.75 + (0.5 - py / LogoHeight) * 0.9, -1, 1)
    stops = np.array([-1.0, -0.35, -0.05, 0.0, 0.35, 1.0])
    colours = np.array([[150, 170, 215], [70, 90, 150], [25, 40, 95],
                        [200, 225, 255], [150, 190, 240], [255, 255, 255]], dtype=float)
    rgb = np.stack([np.interp(up, stops, colours[:, c]) for c in range(3)], axis=-1)
    highlight = np.clip(rx * LogoLight[0] + ry * LogoLight[1] + rz * LogoLight[2], 0, 1) ** 24
    return np.clip(rgb + 255 * highlight[..., None], 0, 255)


def make_logo():
    py, px = np.mgrid[0:LogoHeight, 0:LogoWidth].astype(float)
    # The letters lean forward: each row is drawn from a shifted row of the
    # upright letters.
    sx = px + LogoSlant * (py - LogoHeight / 2)
    margin_x, margin_y, gap = 6 + LogoSlant * LogoHeight / 2, 6, 14
    width = (LogoWidth - 2 * margin_x - 2 * gap) / 3
    height = LogoHeight - 2 * margin_y
    d = np.full(px.shape, 1e9)
    for k, letter in enumerate("DOD"):
        left = margin_x + k * (width + gap)
        d = np.minimum(d, letter_distance(sx, py, letter, left, margin_y, width, height))

    background = np.array(LogoBackground, dtype=float)
    rgb = np.broadcast_to(background, px.shape + (3,)).copy()
    rim = (d < 0.5) & (d >= -LogoEdge)
    coverage = np.clip(0.5 - d, 0, 1)[..., None]           # smooth outline
    rgb = np.where(rim[..., None], chrome(d, py) * coverage + background * (1 - coverage), rgb)
    rgb = np.round(rgb).astype(np.uint8)
    face = d < -LogoEdge
    rgb[face] = 0
    rim &= ~(rgb == LogoBackground).all(axis=-1)   # faint outline pixels are background

    # No pixel but a face may be black, and no rim pixel may look like background.
    assert not (rgb[~face] == 0).all(axis=-1).any()
    assert not (rgb[rim] == LogoBackground).all(axis=-1).any()
    assert (rgb[0, 0] == LogoBackground).all()
    data = bmp24(rgb)
    assert len(data) == 258186
    return data, rgb

# ---- The bob -------------------------------------------------------------------

# Colour ramp of the glow by brightness 0 ... 1: deep gold at the rim, yellow,
# then white-hot in the centre.
BobRamp = [(0.0, (190, 120, 0)), (0.35, (250, 200, 20)), (0.7, (255, 245, 120)),
           (1.0, (255, 255, 240))]
BobCutoff = 0.08  # dimmer than this is black, the transparent colour


def make_bob():
    """A yellow four-pointed glow: pointed rays along both axes around a
    round white-hot core. Bobs are drawn without blending away black-ish
    pixels, so the glow has no dim fringe: every pixel is either clearly
    lit or pure black."""
    coords = np.arange(BobSide) - (BobSide - 1) / 2
    y, x = np.meshgrid(coords, coords, indexing="ij")
    reach = BobSide / 2 + 3
    star = 1 - (np.sqrt(np.abs(x) / reach) + np.sqrt(np.abs(y) / reach))
    core = 1 - np.hypot(x, y) / 6.5
    glow = np.clip(np.maximum(star * 1.4, core), 0, 1)
    stops = np.array([s for s, _ in BobRamp])
    colours = np.array([c for _, c in BobRamp], dtype=float)
    rgb = np.stack([np.interp(glow, stops, colours[:, c]) for c in range(3)], axis=-1)
    rgb[glow < BobCutoff] = 0
    rgb = np.round(rgb).astype(np.uint8)
    data = bmp24(rgb)
    assert len(data) == 3126
    return data, rgb

# ---- Writing -------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir)
    font, _ = make_font()
    logo, _ = make_logo()
    bob, _ = make_bob()
    files = {
        "scroll.txt": make_scroll(),
        "font.bmp": font,
        "logo.bmp": logo,
        "bob.bmp": bob,
        "dna.txt": make_dna(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

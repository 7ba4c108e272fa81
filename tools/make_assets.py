#!/usr/bin/python3
"""Writes the demo's pictures and texts into assets/.

Every asset is drawn or composed here from scratch, and every run writes the
same bytes: the font, logo and bob pictures as Windows BMP files (headers
written by hand), the scroll text and the vector-bob object text of the DNA
helix. The tune is made by its own script.

Usage: /usr/bin/python3 tools/make_assets.py [output folder]
"""

import math
import os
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
    """Rounds half to even; anything that rounds to zero is written 0."""
    return round(value) + 0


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
    assert "-0," not in text.decode("ascii")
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

# Glyph shapes on a 7 x 7 grid, one string of 7 rows per character code from
# 32 (space) to 91 ("["); "#" is ink. Each grid square becomes 4 x 4 pixels.
Glyphs = {
    " ": ["......."] * 7,
    "!": ["..###..", "..###..", "..###..", "..###..", "...#...", ".......", "..###.."],
    '"': [".##.##.", ".##.##.", ".#..#..", ".......", ".......", ".......", "......."],
    "#": [".#...#.", "#######", ".#...#.", ".#...#.", ".#...#.", "#######", ".#...#."],
    "$": ["...#...", ".######", "#..#...", ".#####.", "...#..#", "######.", "...#..."],
    "%": ["##...##", "##..##.", "...##..", "..##...", ".##....", "##..##.", "#...##."],
    "&": [".###...", "##.##..", ".###...", "###..##", "##.###.", "##..##.", ".###.##"],
    "'": ["..##...", "..##...", ".##....", ".......", ".......", ".......", "......."],
    "(": ["...##..", "..##...", ".##....", ".##....", ".##....", "..##...", "...##.."],
    ")": ["..##...", "...##..", "....##.", "....##.", "....##.", "...##..", "..##..."],
    "*": ["...#...", "#..#..#", ".#####.", "..###..", ".#####.", "#..#..#", "...#..."],
    "+": [".......", "...#...", "...#...", "#######", "...#...", "...#...", "......."],
    ",": [".......", ".......", ".......", ".......", "..###..", "...##..", "..##..."],
    "-": [".......", ".......", ".......", ".#####.", ".......", ".......", "......."],
    ".": [".......", ".......", ".......", ".......", ".......", "..###..", "..###.."],
    "/": [".....##", "....##.", "...##..", "..##...", ".##....", "##.....", "#......"],
    "0": [".#####.", "##...##", "##..###", "##.#.##", "###..##", "##...##", ".#####."],
    "1": ["...##..", "..###..", ".####..", "...##..", "...##..", "...##..", ".######"],
    "2": [".#####.", "##...##", ".....##", "...###.", ".###...", "##.....", "#######"],
    "3": [".#####.", "##...##", ".....##", "..####.", ".....##", "##...##", ".#####."],
    "4": ["...###.", "..####.", ".##.##.", "##..##.", "#######", "....##.", "....##."],
    "5": ["#######", "##.....", "######.", ".....##", ".....##", "##...##", ".#####."],
    "6": [".#####.", "##.....", "######.", "##...##", "##...##", "##...##", ".#####."],
    "7": ["#######", ".....##", "....##.", "...##..", "..##...", "..##...", "..##..."],
    "8": [".#####.", "##...##", "##...##", ".#####.", "##...##", "##...##", ".#####."],
    "9": [".#####.", "##...##", "##...##", ".######", ".....##", "....##.", ".####.."],
    ":": [".......", "..###..", "..###..", ".......", "..###..", "..###..", "......."],
    ";": [".......", "..###..", "..###..", ".......", "..###..", "...##..", "..##..."],
    "<": ["....##.", "...##..", "..##...", ".##....", "..##...", "...##..", "....##."],
    "=": [".......", ".......", "#######", ".......", "#######", ".......", "......."],
    ">": [".##....", "..##...", "...##..", "....##.", "...##..", "..##...", ".##...."],
    "?": [".#####.", "##...##", ".....##", "...###.", "..##...", ".......", "..##..."],
    "@": [".#####.", "##...##", "##.####", "##.#.##", "##.####", "##.....", ".#####."],
    "A": ["..###..", ".##.##.", "##...##", "##...##", "#######", "##...##", "##...##"],
    "B": ["######.", "##...##", "##...##", "######.", "##...##", "##...##", "######."],
    "C": [".#####.", "##...##", "##.....", "##.....", "##.....", "##...##", ".#####."],
    "D": ["#####..", "##..##.", "##...##", "##...##", "##...##", "##..##.", "#####.."],
    "E": ["#######", "##.....", "##.....", "######.", "##.....", "##.....", "#######"],
    "F": ["#######", "##.....", "##.....", "######.", "##.....", "##.....", "##....."],
    "G": [".#####.", "##...##", "##.....", "##.####", "##...##", "##...##", ".######"],
    "H": ["##...##", "##...##", "##...##", "#######", "##...##", "##...##", "##...##"],
    "I": [".######", "...##..", "...##..", "...##..", "...##..", "...##..", ".######"],
    "J": ["..#####", "....##.", "....##.", "....##.", "##..##.", "##..##.", ".###..."],
    "K": ["##...##", "##..##.", "##.##..", "####...", "##.##..", "##..##.", "##...##"],
    "L": ["##.....", "##.....", "##.....", "##.....", "##.....", "##.....", "#######"],
    "M": ["##...##", "###.###", "#######", "##.#.##", "##...##", "##...##", "##...##"],
    "N": ["##...##", "###..##", "####.##", "##.####", "##..###", "##...##", "##...##"],
    "O": [".#####.", "##...##", "##...##", "##...##", "##...##", "##...##", ".#####."],
    "P": ["######.", "##...##", "##...##", "######.", "##.....", "##.....", "##....."],
    "Q": [".#####.", "##...##", "##...##", "##...##", "##.#.##", "##..##.", ".####.#"],
    "R": ["######.", "##...##", "##...##", "######.", "##.##..", "##..##.", "##...##"],
    "S": [".#####.", "##...##", "##.....", ".#####.", ".....##", "##...##", ".#####."],
    "T": ["#######", "...##..", "...##..", "...##..", "...##..", "...##..", "...##.."],
    "U": ["##...##", "##...##", "##...##", "##...##", "##...##", "##...##", ".#####."],
    "V": ["##...##", "##...##", "##...##", "##...##", ".##.##.", "..###..", "...#..."],
    "W": ["##...##", "##...##", "##...##", "##.#.##", "#######", "###.###", "##...##"],
    "X": ["##...##", ".##.##.", "..###..", "..###..", "..###..", ".##.##.", "##...##"],
    "Y": ["##...##", "##...##", ".##.##.", "..###..", "...##..", "...##..", "...##.."],
    "Z": ["#######", "....##.", "...##..", "..##...", ".##....", "##.....", "#######"],
    "[": [".#####.", ".##....", ".##....", ".##....", ".##....", ".##....", ".#####."],
}

# Palette: 0 is the black background; 1 is the white highlight of the bevel,
# 2 to 12 run from pale gold through gold to brown down a glyph, 13 and 14 are
# the dark browns of the lower bevel edge, 15 the pale upper-edge gold.
FontPalette = [
    (0, 0, 0),
    (255, 255, 255),
    (255, 250, 214), (255, 240, 168), (255, 227, 122), (252, 210, 82),
    (246, 190, 52), (234, 168, 36), (218, 146, 28), (198, 124, 22),
    (176, 102, 18), (152, 82, 14), (126, 64, 12),
    (100, 48, 10), (74, 34, 8),
    (255, 246, 196),
]
GlyphScale = 4
GlyphInset = 2  # black margin around the 28 x 28 glyph area of a cell


def blur(image, sigma):
    """Separable Gaussian blur of a 2D float array (edges padded with 0)."""
    radius = int(math.ceil(3 * sigma))
    taps = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    taps /= taps.sum()
    padded = np.pad(image, radius)
    rows = sum(t * padded[:, i:i + image.shape[1]] for i, t in enumerate(taps))
    return sum(t * rows[i:i + image.shape[0], :] for i, t in enumerate(taps))


def glyph_mask(rows):
    """The ink of one 32 x 32 cell: the grid scaled up, its corners rounded."""
    grid = np.array([[c == "#" for c in row] for row in rows], dtype=float)
    cell = np.zeros((FontCell, FontCell))
    side = 7 * GlyphScale
    cell[GlyphInset:GlyphInset + side, GlyphInset:GlyphInset + side] = \
        np.kron(grid, np.ones((GlyphScale, GlyphScale)))
    mask = blur(cell, 1.1) > 0.45
    mask[:1, :] = mask[-1:, :] = mask[:, :1] = mask[:, -1:] = False
    return mask


def shade_glyph(mask):
    """Palette indices of one cell: a gold gradient with a bevelled edge."""
    cell = np.zeros(mask.shape, dtype=np.uint8)
    ys, xs = np.nonzero(mask)
    if len(ys) == 0:
        return cell
    top, bottom = ys.min(), ys.max()
    span = max(bottom - top, 1)
    ramp = 2 + np.round((ys - top) / span * 10).astype(np.uint8)
    cell[ys, xs] = ramp
    padded = np.pad(mask, 1)
    open_up = ~padded[0:-2, 1:-1]
    open_left = ~padded[1:-1, 0:-2]
    open_down = ~padded[2:, 1:-1]
    open_right = ~padded[1:-1, 2:]
    lower = mask & (open_down | open_right)
    upper = mask & (open_up | open_left)
    cell[lower] = 13
    cell[mask & open_down & ~upper] = 14
    cell[upper] = np.where(cell[upper] <= 6, 1, 15)
    return cell


def make_font():
    indices = np.zeros((FontHeight, FontWidth), dtype=np.uint8)
    for code in range(FontFirstCode, FontLastCode + 1):
        n = code - FontFirstCode
        x, y = FontCell * (n % 10), FontCell * (n // 10)
        indices[y:y + FontCell, x:x + FontCell] = shade_glyph(glyph_mask(Glyphs[chr(code)]))
    assert not indices[0:FontCell, 0:FontCell].any()
    assert all(c != (0, 0, 0) for c in FontPalette[1:])
    data = bmp4(indices, FontPalette)
    assert len(data) == 30838
    return data, indices

# ---- The logo ----------------------------------------------------------------

LogoEdge = 7        # width of the chrome rim around each letter face
LogoStroke = 44     # outer thickness of a letter's strokes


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
    round_left = 10 if letter == "D" else height / 2 - 6
    round_right = height / 2 - 6
    outer = box_distance(px, py, left, top, right, bottom, round_left, round_right)
    s = LogoStroke
    inner_left = 4 if letter == "D" else max(round_left - s, 4)
    inner = box_distance(px, py, left + s, top + s * 0.8, right - s, bottom - s * 0.8,
                         inner_left, max(round_right - s, 4))
    return np.maximum(outer, -inner)


def make_logo():
    py, px = np.mgrid[0:LogoHeight, 0:LogoWidth].astype(float)
    margin_y, gap = 8, 18
    width = (LogoWidth - 2 * 12 - 2 * gap) / 3
    height = LogoHeight - 2 * margin_y
    d = np.full(px.shape, 1e9)
    for k, letter in enumerate("DOD"):
        left = 12 + k * (width + gap)
        d = np.minimum(d, letter_distance(px, py, letter, left, margin_y, width, height))

    # Chrome: a light from the upper left on the rim's slope, over a vertical
    # sky-to-ground ramp, with a bright line where the rim meets the face.
    gy, gx = np.gradient(d)
    norm = np.hypot(gx, gy) + 1e-9
    light = (-gx * -0.6 + -gy * -0.8) / norm          # rim facing up-left is lit
    v = py / LogoHeight
    sky = np.clip(1.0 - 1.6 * v, 0, 1)
    base = np.stack([90 + 120 * sky, 120 + 110 * sky, 170 + 85 * sky], axis=-1)
    shade = np.clip(0.75 + 0.45 * light, 0.35, 1.3)[..., None]
    chrome = np.clip(base * shade, 0, 255)
    depth = -d
    rim_line = (depth > LogoEdge - 1.5)[..., None]
    chrome = np.where(rim_line, [235, 245, 255], chrome)

    background = np.array(LogoBackground, dtype=float)
    rgb = np.broadcast_to(background, px.shape + (3,)).copy()
    edge = (d < 0.5) & (depth <= LogoEdge)
    coverage = np.clip(0.5 - d, 0, 1)[..., None]           # smooth outer border
    rgb = np.where(edge[..., None], chrome * coverage + background * (1 - coverage), rgb)
    rgb = np.round(rgb).astype(np.uint8)
    face = depth > LogoEdge
    rgb[face] = 0

    # No pixel but a face may be black, and no rim pixel may look like background.
    assert not (rgb[~face] == 0).all(axis=-1).any()
    assert not (rgb[edge] == LogoBackground).all(axis=-1).any()
    assert (rgb[0, 0] == LogoBackground).all()
    data = bmp24(rgb)
    assert len(data) == 258186
    return data, rgb

# ---- The bob -------------------------------------------------------------------


def make_bob():
    """A yellow four-pointed glow: a white-hot core and rays along both axes."""
    coords = np.arange(BobSide) - (BobSide - 1) / 2
    y, x = np.meshgrid(coords, coords, indexing="ij")
    r = np.hypot(x, y)
    core = np.exp(-(r / 3.2) ** 2)
    halo = 0.55 * np.exp(-(r / 7.5) ** 2)
    ray_x = np.exp(-(np.abs(y) / 1.1) ** 2) * np.clip(1 - np.abs(x) / 16, 0, 1) ** 1.6
    ray_y = np.exp(-(np.abs(x) / 1.1) ** 2) * np.clip(1 - np.abs(y) / 16, 0, 1) ** 1.6
    glow = np.clip(core + halo + ray_x + ray_y, 0, 1.6)
    red = np.clip(glow * 255 * 1.1, 0, 255)
    green = np.clip(glow * 225, 0, 255)
    blue = np.clip((glow - 0.8) * 320, 0, 255)
    rgb = np.round(np.stack([red, green, blue], axis=-1)).astype(np.uint8)
    rgb[r > 15.5] = 0
    data = bmp24(rgb)
    assert len(data) == 3126
    return data, rgb

# ---- Writing -------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "assets")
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

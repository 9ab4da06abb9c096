#!/usr/bin/env python3
"""Draws Hexwarden's icon, a parchment hex around a smaller blue one in the client's colours,
as SVG and as PNG from the same shapes: python3 tools/make_icon.py packaging/hexwarden.svg
packaging/hexwarden.png 64"""
import math
import struct
import sys
import zlib

# (radius, fill, outline, outline width) on a 64-unit square, from the outside in; the colours are
# PARCHMENT_COLOR, V_DARK_PARCHMENT_COLOR, DEFAULT_BLUE and DARK_DEFAULT_GRAY of src/gui/gui.h.
HEXES = [
    (30.0, (231, 215, 177), (130, 115, 89), 3.0),
    (13.0, (59, 208, 216), (68, 66, 63), 2.0),
]


def corners(radius):
    return [(32 + radius * math.cos(math.radians(60 * i)), 32 + radius * math.sin(math.radians(60 * i)))
            for i in range(6)]


def svg():
    shapes = []
    for radius, fill, line, width in HEXES:
        points = " ".join(f"{x:.2f},{y:.2f}" for x, y in corners(radius))
        shapes.append(f'  <polygon points="{points}" fill="#{bytes(fill).hex()}" stroke="#{bytes(line).hex()}" '
                      f'stroke-width="{width:g}" stroke-linejoin="round"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">\n'
            + "\n".join(shapes) + "\n</svg>\n")


def hex_distance(x, y, radius):
    """How far inside the flat-topped hex of this radius the point is (negative: outside)."""
    dx, dy = abs(x - 32), abs(y - 32)
    apothem = radius * math.sqrt(3) / 2
    return min(apothem - dy, apothem - (dx * math.sqrt(3) / 2 + dy / 2))


def pixel(x, y):
    colour, alpha = (0, 0, 0), 0.0
    for radius, fill, line, width in HEXES:
        d = hex_distance(x, y, radius)
        if d >= -width / 2:
            colour, alpha = (line if abs(d) <= width / 2 else fill), 1.0
    return colour, alpha


def png(size):
    rows = []
    grid = 4  # samples per pixel side
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(grid):
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) * 64 / size
                    y = (py + (sy + 0.5) / grid) * 64 / size
                    (cr, cg, cb), ca = pixel(x, y)
                    r, g, b, a = r + cr * ca, g + cg * ca, b + cb * ca, a + ca
            n = grid * grid
            row += bytes([round(r / a) if a else 0, round(g / a) if a else 0, round(b / a) if a else 0,
                          round(255 * a / n)])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "w") as f:
        f.write(svg())
    with open(sys.argv[2], "wb") as f:
        f.write(png(int(sys.argv[3])))

#!/usr/bin/env python3
"""Draws the Hourloom logo (an hourglass on a rounded square) as logo.png, 128 x 128 RGBA.

Only the standard library: run it again after changing a colour or a size.
"""
import math
import os
import struct
import zlib

SIZE = 128
BACKGROUND = (28, 94, 110)
GLASS = (246, 241, 228)
SAND = (232, 176, 75)


def inside_rounded_square(x, y, margin=6, radius=26):
    lo, hi = margin, SIZE - 1 - margin
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and math.hypot(x - cx, y - cy) <= radius


def hourglass_half_width(y):
    """Half width of the glass at row y: wide at the ends, a narrow neck in the middle."""
    top, bottom, neck = 26, SIZE - 27, 5
    if y < top or y > bottom:
        return -1
    t = abs(y - SIZE / 2) / ((bottom - top) / 2)
    return neck + (38 - neck) * t ** 1.4


def pixel(x, y):
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    if 20 <= y <= 25 or SIZE - 26 <= y <= SIZE - 21:  # the two caps
        if 24 <= x <= SIZE - 25:
            return GLASS + (255,)
    half = hourglass_half_width(y)
    dx = abs(x - (SIZE - 1) / 2)
    if half >= 0 and dx <= half:
        sand_top = SIZE / 2 - 20 < y < SIZE / 2 - 3 and dx <= half - 4
        sand_bottom = y > SIZE - 48 and dx <= half - 4
        if sand_top or sand_bottom:
            return SAND + (255,)
        if dx >= half - 3:
            return GLASS + (255,)
        return (BACKGROUND[0] + 20, BACKGROUND[1] + 30, BACKGROUND[2] + 30, 255)
    return BACKGROUND + (255,)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.png")
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))

#!/usr/bin/env python3
"""Draws the application icons (a dark R on a mint-green rounded square) with the Python standard library only.

Usage: draw_icons.py [OUTPUT_DIR]   (default: the directory of this script)
Writes 32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.ico (16, 32, 128, 256 px) and icon.icns.
The output is deterministic, so rerunning it leaves committed files unchanged.
"""
import math
import os
import struct
import sys
import zlib

MINT = (0x30, 0xE0, 0xA8)
DARK = (0x38, 0x38, 0x38)
SUPERSAMPLE = 4


def inside_rounded_square(x, y):
    """The background tile in unit coordinates: a square with margin 0.03 and corner radius 0.2."""
    lo, hi, r = 0.03, 0.97, 0.2
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, points):
    inside = False
    for i in range(len(points)):
        x1, y1 = points[i]
        x2, y2 = points[i - 1]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


# The letter R in unit coordinates: stem, a bowl of two bars and a half ring, and a slanted leg.
LEFT, TOP, BOTTOM, STROKE = 0.28, 0.2, 0.8, 0.12
BOWL_X, BOWL_BOTTOM = 0.5, 0.54
BOWL_CY = (TOP + BOWL_BOTTOM) / 2
BOWL_OUTER = (BOWL_BOTTOM - TOP) / 2
BOWL_INNER = BOWL_OUTER - STROKE
LEG = [(0.47, BOWL_BOTTOM - 0.02), (0.6, BOWL_BOTTOM - 0.04), (0.75, BOTTOM), (0.61, BOTTOM)]


def inside_letter(x, y):
    if LEFT <= x <= LEFT + STROKE and TOP <= y <= BOTTOM:
        return True
    if LEFT <= x <= BOWL_X and (TOP <= y <= TOP + STROKE or BOWL_BOTTOM - STROKE <= y <= BOWL_BOTTOM):
        return True
    if x >= BOWL_X and BOWL_INNER ** 2 <= (x - BOWL_X) ** 2 + (y - BOWL_CY) ** 2 <= BOWL_OUTER ** 2:
        return True
    return inside_polygon(x, y, LEG)


def render(size):
    """RGBA rows of the icon at one size, anti-aliased by supersampling."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            tile = letter = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if inside_rounded_square(x, y):
                        tile += 1
                        if inside_letter(x, y):
                            letter += 1
            if tile == 0:
                row += bytes(4)
                continue
            share = letter / tile
            colour = [round(m + (d - m) * share) for m, d in zip(MINT, DARK)]
            row += bytes(colour) + bytes([round(255 * tile / (n * n))])
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in render(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG-compressed 32-bit images."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + data


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    images = {size: png(size) for size in (16, 32, 128, 256)}
    files = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.ico": ico([(size, images[size]) for size in (16, 32, 128, 256)]),
        "icon.icns": icns([(b"icp4", images[16]), (b"icp5", images[32]), (b"ic07", images[128]),
                           (b"ic08", images[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

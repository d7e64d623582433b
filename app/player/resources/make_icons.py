#!/usr/bin/env python3
"""Draws the player's four control icons (white glyphs on transparent PNGs) into images/.
Run by hand when a picture changes; the PNGs are kept in the tree."""
import math
import os
import struct
import zlib

SUB = 4  # samples per pixel side


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_polygon(px, py, pts):
    inside = False
    for i in range(len(pts)):
        (x1, y1), (x2, y2) = pts[i], pts[(i + 1) % len(pts)]
        if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def render(width, height, inside):
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            hits = sum(inside(x + (i + 0.5) / SUB, y + (j + 0.5) / SUB)
                       for i in range(SUB) for j in range(SUB))
            row += bytes((255, 255, 255, round(255 * hits / (SUB * SUB))))
        rows.append(bytes(row))
    return rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def strokes(segments, half_width):
    return lambda x, y: any(seg_dist(x, y, *s) <= half_width for s in segments)


def corner_arrows(width, height, outward):
    # One arrow to (or from) the top-right corner and one to the bottom-left corner: a
    # diagonal shaft and an L-shaped head.
    m, head = 1.5, 5.0
    w, h = width - m, height - m
    cx, cy = width / 2.0, height / 2.0
    gap = 1.5
    segs = []
    for (tx, ty, sx, sy) in ((w, m, -1, 1), (m, h, 1, -1)):
        inner = (cx - sx * gap, cy - sy * gap)
        tip, far = ((tx, ty), inner) if outward else (inner, (tx, ty))
        segs.append((far[0], far[1], tip[0], tip[1]))
        # the head opens back towards the shaft
        hx = sx if outward else -sx
        hy = sy if outward else -sy
        segs.append((tip[0], tip[1], tip[0] + hx * head, tip[1]))
        segs.append((tip[0], tip[1], tip[0], tip[1] + hy * head))
    return strokes(segs, 0.8)


PICTURES = {
    "play": (12, 16, lambda x, y: in_polygon(x, y, [(0.5, 0.5), (11.5, 8.0), (0.5, 15.5)])),
    "pause": (13, 16, lambda x, y: (0 <= x < 5 or 8 <= x < 13) and 0 <= y < 16),
    "fullscreen": (17, 17, corner_arrows(17, 17, True)),
    "exit_fullscreen": (18, 17, corner_arrows(18, 17, False)),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")
    os.makedirs(folder, exist_ok=True)
    for name, (width, height, inside) in PICTURES.items():
        write_png(os.path.join(folder, name + ".png"), width, height, render(width, height, inside))

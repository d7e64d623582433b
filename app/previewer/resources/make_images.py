#!/usr/bin/env python3
"""Writes the previewer's small placeholder pictures (solid 16 x 16 PNGs, one colour per look)
into images/. Run by hand when a picture is added; the PNGs are kept in the tree."""
import os
import struct
import zlib

# name -> RGBA; the looks of a button differ so that tests can tell them apart by colour.
PICTURES = {
    "arrow_down": (200, 200, 200, 255), "arrow_up": (120, 120, 120, 255),
    "plus2": (230, 230, 230, 255), "minus2": (180, 180, 180, 255),
    "switchoff": (90, 90, 90, 255), "switchon": (255, 210, 0, 255),
    "checkbox_uncheck": (70, 70, 70, 255), "checkbox_hover": (110, 110, 110, 255),
    "checkbox_check": (255, 210, 0, 255),
    "question": (150, 150, 150, 255), "up_down_arrow": (191, 191, 191, 255),
}
for base in ("undo_big", "revert_big"):
    PICTURES[base] = (200, 200, 200, 255)      # normal
    PICTURES[base + "p"] = (255, 210, 0, 255)  # pressed
    PICTURES[base + "h"] = (255, 255, 255, 255)  # hover
    PICTURES[base + "d"] = (80, 80, 80, 255)   # disabled

# The main window's control bar: projection icons (plain and active), full screen, grid line,
# and the notice icon of the drag reminder.
for base, rgba in (("crystalball", (60, 120, 200, 255)), ("tinyplanet", (60, 200, 120, 255)),
                   ("naturalview", (200, 120, 60, 255)), ("flat", (160, 160, 160, 255)),
                   ("default", (120, 60, 200, 255))):
    PICTURES[base] = rgba
    PICTURES[base + "_active"] = (255, 210, 0, 255) if base != "crystalball" else (255, 211, 0, 255)
# The active Crystal Ball picture keeps its historic double-l name.
PICTURES["crystallball_active"] = PICTURES.pop("crystalball_active")
PICTURES.update({
    "fullscreen": (220, 220, 220, 255), "restore": (140, 140, 140, 255),
    "gridlineoff": (100, 100, 100, 255), "previewer_grid_enable": (255, 210, 1, 255),
    "previewer_grid_disable": (101, 101, 101, 255), "info": (0, 150, 255, 255),
})


def png(rgba, size=16):
    raw = b"".join(b"\0" + bytes(rgba) * size for _ in range(size))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, "images"), exist_ok=True)
for name, rgba in sorted(PICTURES.items()):
    with open(os.path.join(here, "images", name + ".png"), "wb") as f:
        f.write(png(rgba))

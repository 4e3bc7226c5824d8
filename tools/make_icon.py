#!/usr/bin/env python3
"""Draws the program icon and writes app/resources/kelvask.ico and kelvask.png.

The picture is a page of text with a check mark over its lower right corner,
drawn in the 16-colour VGA palette so that the .ico is a plain 4-bit image.
Standard library only; the output is deterministic, so rerunning the script
leaves the checked-in files unchanged.
"""

import math
import os
import struct
import sys
import zlib

SIZE = 32

# Windows' order of the 16 VGA colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00),  # 0 black
    (0x80, 0x00, 0x00),  # 1 dark red
    (0x00, 0x80, 0x00),  # 2 dark green
    (0x80, 0x80, 0x00),  # 3 olive
    (0x00, 0x00, 0x80),  # 4 navy
    (0x80, 0x00, 0x80),  # 5 purple
    (0x00, 0x80, 0x80),  # 6 teal
    (0xC0, 0xC0, 0xC0),  # 7 silver
    (0x80, 0x80, 0x80),  # 8 gray
    (0xFF, 0x00, 0x00),  # 9 red
    (0x00, 0xFF, 0x00),  # 10 lime
    (0xFF, 0xFF, 0x00),  # 11 yellow
    (0x00, 0x00, 0xFF),  # 12 blue
    (0xFF, 0x00, 0xFF),  # 13 magenta
    (0x00, 0xFF, 0xFF),  # 14 aqua
    (0xFF, 0xFF, 0xFF),  # 15 white
]
BLACK, DARK_GREEN, NAVY, SILVER, GRAY, LIME, WHITE = 0, 2, 4, 7, 8, 10, 15


def draw():
    """Returns SIZE rows of SIZE palette indices, None where transparent."""
    pixels = [[None] * SIZE for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            pixels[y][x] = colour

    left, top, right, bottom, fold = 4, 1, 23, 28, 6

    def on_page(x, y):
        # A rectangle whose top right corner is cut off along the diagonal.
        return (left <= x <= right and top <= y <= bottom
                and x - (right - fold) <= y - top)

    for y in range(SIZE):
        for x in range(SIZE):
            if on_page(x, y):
                inner = all(on_page(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                put(x, y, WHITE if inner else BLACK)
            elif on_page(x - 2, y - 2):
                put(x, y, GRAY)

    # The folded-over corner, outlined on its two straight sides.
    for y in range(top, top + fold + 1):
        for x in range(right - fold, right + 1):
            if x - (right - fold) < y - top:
                put(x, y, BLACK if x == right - fold or y == top + fold else SILVER)

    # Lines of text.
    for row, length in ((6, 10), (9, 14), (12, 12), (15, 14), (18, 8), (21, 11), (24, 6)):
        for x in range(left + 3, left + 3 + length):
            put(x, top + row, NAVY if row == 6 else GRAY)

    # The check mark: a lime stroke with a dark green rim.
    strokes = [((13.0, 21.0), (18.0, 26.0)), ((18.0, 26.0), (29.0, 10.0))]

    def distance(px, py):
        best = float("inf")
        for (ax, ay), (bx, by) in strokes:
            dx, dy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
            best = min(best, math.hypot(px - (ax + t * dx), py - (ay + t * dy)))
        return best

    for y in range(SIZE):
        for x in range(SIZE):
            d = distance(x, y)
            if d <= 1.6:
                put(x, y, LIME)
            elif d <= 2.7:
                put(x, y, DARK_GREEN)
    return pixels


def ico_bytes(pixels):
    """One 32x32 4-bit DIB with its AND mask, rows bottom-up."""
    xor_rows, and_rows = [], []
    for row in reversed(pixels):
        nibbles = [0 if c is None else c for c in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for c in row:
            mask = (mask << 1) | (1 if c is None else 0)
        and_rows.append(mask.to_bytes(SIZE // 8, "big"))
    xor_data = b"".join(xor_rows)
    and_data = b"".join(and_rows)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    # The DIB's height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor_data) + len(and_data), 0, 0, 0, 0)
    image = header + palette + xor_data + and_data
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is None else bytes(PALETTE[c] + (255,))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "app", "resources")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pixels = draw()
    for name, data in (("kelvask.ico", ico_bytes(pixels)), ("kelvask.png", png_bytes(pixels))):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

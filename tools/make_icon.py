#!/usr/bin/env python3
"""Draws the program icon and writes every file made from it.

The picture is a page of text with a check mark over its lower right corner,
drawn in the 16-colour VGA palette. At its own size, 32x32, it is pixel art:
app/resources/kelvask.ico (a plain 4-bit image for the Windows resources) and
kelvask.png (the window icon, also the 32x32 desktop icon). The same geometry
as vector shapes gives packaging/icons/kelvask.svg and the desktop icons at
the other sizes, rendered with 8x8 supersampling.

Standard library only; the output is deterministic, so rerunning the script
leaves the checked-in files unchanged. With a directory argument every file
goes there instead.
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

# The design, in pixels of the 32x32 image.
PAGE_LEFT, PAGE_TOP, PAGE_RIGHT, PAGE_BOTTOM, PAGE_FOLD = 4, 1, 23, 28, 6
SHADOW_OFFSET = 2
TEXT_INDENT = 3
TEXT_LINES = ((6, 10), (9, 14), (12, 12), (15, 14), (18, 8), (21, 11), (24, 6))  # (row, length)
CHECK_STROKES = [((13.0, 21.0), (18.0, 26.0)), ((18.0, 26.0), (29.0, 10.0))]
CHECK_CORE, CHECK_RIM = 1.6, 2.7  # distances from the stroke

DESKTOP_SIZES = (16, 48, 64, 128, 256)  # 32 is the pixel art itself


def draw():
    """Returns SIZE rows of SIZE palette indices, None where transparent."""
    pixels = [[None] * SIZE for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            pixels[y][x] = colour

    left, top, right, bottom, fold = PAGE_LEFT, PAGE_TOP, PAGE_RIGHT, PAGE_BOTTOM, PAGE_FOLD

    def on_page(x, y):
        # A rectangle whose top right corner is cut off along the diagonal.
        return (left <= x <= right and top <= y <= bottom
                and x - (right - fold) <= y - top)

    for y in range(SIZE):
        for x in range(SIZE):
            if on_page(x, y):
                inner = all(on_page(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                put(x, y, WHITE if inner else BLACK)
            elif on_page(x - SHADOW_OFFSET, y - SHADOW_OFFSET):
                put(x, y, GRAY)

    # The folded-over corner, outlined on its two straight sides.
    for y in range(top, top + fold + 1):
        for x in range(right - fold, right + 1):
            if x - (right - fold) < y - top:
                put(x, y, BLACK if x == right - fold or y == top + fold else SILVER)

    # Lines of text.
    for index, (row, length) in enumerate(TEXT_LINES):
        for x in range(left + TEXT_INDENT, left + TEXT_INDENT + length):
            put(x, top + row, NAVY if index == 0 else GRAY)

    # The check mark: a lime stroke with a dark green rim.
    for y in range(SIZE):
        for x in range(SIZE):
            d = stroke_distance(CHECK_STROKES, x, y)
            if d <= CHECK_CORE:
                put(x, y, LIME)
            elif d <= CHECK_RIM:
                put(x, y, DARK_GREEN)
    return pixels


def stroke_distance(strokes, px, py):
    best = float("inf")
    for (ax, ay), (bx, by) in strokes:
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(px - (ax + t * dx), py - (ay + t * dy)))
    return best


def vector_shapes():
    """The pixel art's picture as shapes in a 32x32 square, bottom first.

    Pixel (x, y) of the art covers the square from (x, y) to (x + 1, y + 1),
    so the art's rules, which test pixel corners, move by half a pixel.
    Each shape is (kind, colour, geometry): a convex "polygon" as a list of
    points, or a "stroke" as (points, width) with round caps and joins.
    """
    left, top, fold = PAGE_LEFT, PAGE_TOP, PAGE_FOLD
    right, bottom = PAGE_RIGHT + 1, PAGE_BOTTOM + 1
    cut = right - 1 - fold - top + 0.5  # the corner is cut off where x - y > cut
    inset = cut - math.sqrt(2)  # the same line one pixel further in

    def page(dx, dy):
        return [(left + dx, top + dy), (top + cut + dx, top + dy), (right + dx, right - cut + dy),
                (right + dx, bottom + dy), (left + dx, bottom + dy)]

    fold_left, fold_bottom = right - 1 - fold, top + fold + 1
    shapes = [
        ("polygon", GRAY, page(SHADOW_OFFSET, SHADOW_OFFSET)),
        ("polygon", BLACK, page(0, 0)),
        ("polygon", WHITE, [(left + 1, top + 1), (top + 1 + inset, top + 1),
                            (right - 1, right - 1 - inset), (right - 1, bottom - 1),
                            (left + 1, bottom - 1)]),
        ("polygon", BLACK, [(fold_left, top + 0.5), (fold_left + fold + 0.5, fold_bottom),
                            (fold_left, fold_bottom)]),
        ("polygon", SILVER, [(fold_left + 1, top + 1.5), (fold_left + fold - 0.5, fold_bottom - 1),
                             (fold_left + 1, fold_bottom - 1)]),
    ]
    for index, (row, length) in enumerate(TEXT_LINES):
        x, y = left + TEXT_INDENT, top + row
        shapes.append(("polygon", NAVY if index == 0 else GRAY,
                       [(x, y), (x + length, y), (x + length, y + 1), (x, y + 1)]))
    points = [(x + 0.5, y + 0.5) for x, y in [CHECK_STROKES[0][0]] + [b for _, b in CHECK_STROKES]]
    shapes.append(("stroke", DARK_GREEN, (points, 2 * CHECK_RIM)))
    shapes.append(("stroke", LIME, (points, 2 * CHECK_CORE)))
    return shapes


def svg_bytes(shapes):
    def number(value):
        return ("%.3f" % value).rstrip("0").rstrip(".")

    def point_list(points):
        return " ".join(number(x) + "," + number(y) for x, y in points)

    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (SIZE, SIZE, SIZE, SIZE)]
    for kind, colour, geometry in shapes:
        fill = "#%02X%02X%02X" % PALETTE[colour]
        if kind == "polygon":
            lines.append('  <polygon points="%s" fill="%s"/>' % (point_list(geometry), fill))
        else:
            points, width = geometry
            lines.append('  <polyline points="%s" fill="none" stroke="%s" stroke-width="%s" '
                         'stroke-linecap="round" stroke-linejoin="round"/>'
                         % (point_list(points), fill, number(width)))
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode("ascii")


def render(shapes, size, samples=8):
    """Rows of RGBA tuples: the shapes at size x size, each pixel the mean of
    samples x samples points."""
    tests = []
    for kind, colour, geometry in reversed(shapes):  # topmost first
        if kind == "polygon":
            # Convex and clockwise on screen: inside is right of every edge.
            edges = [(ax, ay, bx - ax, by - ay)
                     for (ax, ay), (bx, by) in zip(geometry, geometry[1:] + geometry[:1])]
            xs, ys = [x for x, _ in geometry], [y for _, y in geometry]
            box = (min(xs), min(ys), max(xs), max(ys))

            def inside(px, py, edges=edges):
                return all(dx * (py - ay) - dy * (px - ax) >= 0 for ax, ay, dx, dy in edges)
        else:
            points, width = geometry
            segments = list(zip(points, points[1:]))
            half = width / 2
            xs, ys = [x for x, _ in points], [y for _, y in points]
            box = (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)

            def inside(px, py, segments=segments, half=half):
                return stroke_distance(segments, px, py) <= half
        tests.append((box, inside, PALETTE[colour]))

    scale = size / SIZE
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            # Only the shapes whose box reaches this pixel.
            x0, y0, x1, y1 = x / scale, y / scale, (x + 1) / scale, (y + 1) / scale
            near = [(inside, rgb) for (bx0, by0, bx1, by1), inside, rgb in tests
                    if bx0 < x1 and x0 < bx1 and by0 < y1 and y0 < by1]
            red = green = blue = covered = 0
            for j in range(samples):
                py = (y + (j + 0.5) / samples) / scale
                for i in range(samples):
                    px = (x + (i + 0.5) / samples) / scale
                    for inside, rgb in near:
                        if inside(px, py):
                            red, green, blue, covered = (red + rgb[0], green + rgb[1],
                                                         blue + rgb[2], covered + 1)
                            break
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(red / covered), round(green / covered), round(blue / covered),
                            round(255 * covered / (samples * samples))))
        rows.append(row)
    return rows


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


def palette_rgba(pixels):
    return [[(0, 0, 0, 0) if c is None else PALETTE[c] + (255,) for c in row] for row in pixels]


def png_bytes(rows):
    """An 8-bit RGBA PNG of square rows of (red, green, blue, alpha)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for rgba in row:
            raw += bytes(rgba)
    header = struct.pack(">IIBBBBB", len(rows), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    resources = os.path.join(root, "app", "resources")
    icons = os.path.join(root, "packaging", "icons")
    if len(sys.argv) > 1:
        resources = icons = sys.argv[1]
    pixels = draw()
    shapes = vector_shapes()
    files = [(resources, "kelvask.ico", ico_bytes(pixels)),
             (resources, "kelvask.png", png_bytes(palette_rgba(pixels))),
             (icons, "kelvask.svg", svg_bytes(shapes))]
    files += [(icons, "kelvask-%d.png" % size, png_bytes(render(shapes, size)))
              for size in DESKTOP_SIZES]
    for folder, name, data in files:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

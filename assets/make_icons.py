#!/usr/bin/env python3
"""Draws the two payload icons as Windows icon files.

Each file holds eight square 32-bit images (256 down to 16 pixels) stored as
uncompressed bitmaps with an alpha channel. Run once from this folder; the
results are committed under rootfs/usr/share/backgrounds.
"""
import math
import struct

SIZES = [256, 128, 96, 64, 48, 32, 24, 16]
SUPERSAMPLE = 4


def rounded_square(x, y, radius):
    """Signed distance to a square of half-size 1 with rounded corners."""
    qx, qy = abs(x) - (1 - radius), abs(y) - (1 - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def segment(x, y, ax, ay, bx, by):
    """Distance from (x, y) to the segment a-b."""
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def polyline(x, y, points):
    return min(segment(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1))


def wizard(x, y):
    """Blue rounded tile with a white V."""
    if rounded_square(x, y, 0.3) > 0:
        return (0, 0, 0, 0)
    if polyline(x, y, [(-0.55, -0.5), (0.0, 0.55), (0.55, -0.5)]) < 0.14:
        return (255, 255, 255, 255)
    shade = int(40 * (y + 1) / 2)
    return (20 + shade, 70 + shade, 160 + shade, 255)


def favicon(x, y):
    """Orange disc with a white M."""
    if math.hypot(x, y) > 0.96:
        return (0, 0, 0, 0)
    if polyline(x, y, [(-0.5, 0.5), (-0.5, -0.45), (0.0, 0.15), (0.5, -0.45), (0.5, 0.5)]) < 0.12:
        return (255, 255, 255, 255)
    return (235, 110, 30, 255)


def render(shape, n):
    """Pixels of one image, top row first, as straight RGBA."""
    rows = []
    for j in range(n):
        row = []
        for i in range(n):
            acc = [0, 0, 0, 0]
            for sj in range(SUPERSAMPLE):
                for si in range(SUPERSAMPLE):
                    x = ((i + (si + 0.5) / SUPERSAMPLE) / n) * 2 - 1
                    y = ((j + (sj + 0.5) / SUPERSAMPLE) / n) * 2 - 1
                    r, g, b, a = shape(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3]
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // a, acc[1] // a, acc[2] // a, a // (SUPERSAMPLE * SUPERSAMPLE)))
        rows.append(row)
    return rows


def bitmap(shape, n):
    """One icon image: info header, bottom-up BGRA rows, empty AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(render(shape, n)):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((n + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * n)


def write_icon(path, shape):
    images = [bitmap(shape, n) for n in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    write_icon("rootfs/usr/share/backgrounds/VARO_Node_Wizard.ico", wizard)
    write_icon("rootfs/usr/share/backgrounds/favicon-morvel.ico", favicon)

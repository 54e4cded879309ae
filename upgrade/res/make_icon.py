#!/usr/bin/env python3
"""Draws the program icon (a device with an upward arrow) as 32x32 and
16x16 PNG files beside this script. Run again after changing a shape."""
import os
import struct
import zlib

# Shapes in a 32x32 space, later ones drawn over earlier ones.
BODY, EDGE, LED, PORT, ARROW = (
    (0x37, 0x47, 0x4F), (0x90, 0xA4, 0xAE), (0x66, 0xBB, 0x6A),
    (0x10, 0x10, 0x10), (0x1E, 0x88, 0xE5))


def rect(x0, y0, x1, y1, colour):
    return lambda x, y: colour if x0 <= x < x1 and y0 <= y < y1 else None


def triangle(apex_x, apex_y, base_y, half_width, colour):
    def inside(x, y):
        if not apex_y <= y < base_y:
            return None
        w = half_width * (y - apex_y) / (base_y - apex_y)
        return colour if abs(x - apex_x) <= w else None
    return inside


SHAPES = [
    rect(2, 18, 30, 30, EDGE),
    rect(4, 20, 28, 28, BODY),
    rect(6, 22, 10, 26, LED),
    rect(12, 22, 16, 26, LED),
    rect(18, 22, 26, 26, PORT),
    rect(12, 12, 20, 16, ARROW),
    triangle(16, 2, 12, 10, ARROW),
]


def pixel(size, px, py):
    # 4x4 samples per pixel; a colour needs half of them to show.
    counts = {}
    for sy in range(4):
        for sx in range(4):
            x = (px + (sx + 0.5) / 4) * 32 / size
            y = (py + (sy + 0.5) / 4) * 32 / size
            colour = None
            for shape in SHAPES:
                colour = shape(x, y) or colour
            counts[colour] = counts.get(colour, 0) + 1
    colour, n = max(counts.items(), key=lambda kv: kv[1])
    if colour is None or n < 8:
        return (0, 0, 0, 0)
    return colour + (255,)


def png(size):
    rows = b''
    for y in range(size):
        rows += b'\0' + b''.join(bytes(pixel(size, x, y)) for x in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


here = os.path.dirname(os.path.abspath(__file__))
for size in (32, 16):
    with open(os.path.join(here, f'icon{size}.png'), 'wb') as f:
        f.write(png(size))

#!/usr/bin/env python3
"""Draws Korvel's icon and writes it as assets/korvel.ico (16, 24, 32, 48, 64 and 256 pixels).

The picture: a dark rounded square with two bars, green and red, the two legs of a hedged pair,
crossed by a white "K". Drawn with the standard library alone (supersampled shapes), so the icon
can be made again on any machine; the smaller sizes are plain 32-bit bitmaps, the largest a PNG,
as Windows expects.
    python3 scripts/make_icon.py [OUT.ico]
"""
import struct
import sys
import zlib
from pathlib import Path

BG = (22, 27, 38)
GREEN = (46, 204, 113)
RED = (231, 76, 60)
WHITE = (245, 246, 250)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def colour_at(u, v):
    """The colour (r, g, b, a) at (u, v) in the unit square, or None outside the icon."""
    if not inside_round_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    # The two legs: a green bar rising on the left, a red bar falling on the right.
    if inside_round_rect(u, v, 0.14, 0.22, 0.30, 0.78, 0.04):
        return GREEN
    if inside_round_rect(u, v, 0.70, 0.22, 0.86, 0.78, 0.04):
        return RED
    w = 0.055
    if (inside_segment(u, v, 0.42, 0.24, 0.42, 0.76, w) or
            inside_segment(u, v, 0.44, 0.52, 0.62, 0.26, w) or
            inside_segment(u, v, 0.47, 0.48, 0.62, 0.74, w)):
        return WHITE
    return BG


def render(size, samples=4):
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    c = colour_at(u, v)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = samples * samples
            alpha = acc[3] // n
            if alpha:
                cover = acc[3] / 255
                row.append((round(acc[0] / cover), round(acc[1] / cover), round(acc[2] / cover), alpha))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\x00" * (mask_row * size)  # the alpha channel decides; the AND mask stays clear
    return header + colour + mask


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets" / "korvel.ico"
    images = []
    for size in (16, 24, 32, 48, 64, 256):
        pixels = render(size, 4 if size <= 64 else 2)
        images.append((size, png(pixels) if size == 256 else dib(pixels)))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(header + entries + b"".join(data for _, data in images))
    print(out)


if __name__ == "__main__":
    main()

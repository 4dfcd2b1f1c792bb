#!/usr/bin/env python3
"""Draws the program's pictures into app/res/: the binder background tiles
(BACKGROUND_256 in true colour, BACKGROUND_16 in the 16 standard VGA colours)
and the program icon (a ring binder). Run it after changing a picture; the
files it writes are committed, so a build needs no Python."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "res")

# The 16 colours of a 4-bit display, in the system's palette order.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def noise(x, y):
    """A fixed pseudo-random value 0..255 for a pixel (the same on every run)."""
    n = (x * 374761393 + y * 668265263) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return (n ^ (n >> 16)) & 0xFF


def cloth(x, y, size):
    """The binder's cloth cover: a dark blue weave with a little grain."""
    weave = 10 if (x // 2 + y // 2) % 2 == 0 else -6
    grain = (noise(x % size, y % size) - 128) // 10
    base = (32, 48, 104)
    return tuple(max(0, min(255, c + weave + grain)) for c in base)


def bmp_24(path, w, h, pixel):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def nearest(rgb, palette):
    return min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(rgb, palette[i])))


def bmp_4(path, w, h, pixel):
    row = ((w + 1) // 2 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(0, w, 2):
            hi = nearest(pixel(x, y), VGA)
            lo = nearest(pixel(x + 1, y), VGA) if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line += b"\0" * (row - len(line))
        data += line
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA)
    off = 54 + len(pal)
    header = struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(data), 2835, 2835, 16, 16)
    with open(path, "wb") as f:
        f.write(header + info + pal + data)


def binder_icon(x, y, s):
    """A ring binder seen from the front, on a transparent ground: RGBA."""
    k = s / 32.0
    X, Y = x / k, y / k
    if 6 <= X < 28 and 3 <= Y < 30:           # pages, a little offset
        if 8 <= X < 28 and 4 <= Y < 29:
            if X >= 26 or Y >= 27:
                return (200, 200, 200, 255)
            if 9 <= X and int(Y) % 4 == 0 and Y > 6:
                return (150, 170, 220, 255)  # ruled lines
            return (255, 255, 255, 255)
    if 3 <= X < 9 and 2 <= Y < 30:            # the spine of the cover
        return (32, 48, 120, 255) if X >= 4 else (16, 24, 72, 255)
    for ry in (7, 15, 23):                     # the three rings
        if 5 <= X < 12 and ry <= Y < ry + 3:
            if abs(Y - (ry + 1.5)) < 1.0:
                return (220, 220, 230, 255)
            return (120, 120, 140, 255)
    return (0, 0, 0, 0)


def ico(path, sizes):
    images = []
    for s in sizes:
        xor = bytearray()
        for y in range(s - 1, -1, -1):
            for x in range(s):
                r, g, b, a = binder_icon(x, y, s)
                xor += bytes((b, g, r, a))
        mrow = ((s + 31) // 32) * 4
        mask = bytearray()
        for y in range(s - 1, -1, -1):
            bits = bytearray(mrow)
            for x in range(s):
                if binder_icon(x, y, s)[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, s, s * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((s, info + xor + mask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for s, img in images:
        out += struct.pack("<BBBBHHII", s if s < 256 else 0, s if s < 256 else 0, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
        body += img
    with open(path, "wb") as f:
        f.write(out + body)


def main():
    os.makedirs(OUT, exist_ok=True)
    size = 64
    bmp_24(os.path.join(OUT, "background256.bmp"), size, size, lambda x, y: cloth(x, y, size))
    bmp_4(os.path.join(OUT, "background16.bmp"), size, size,
          lambda x, y: (0, 0, 128) if (x // 2 + y // 2) % 2 == 0 else (0, 0, 0) if noise(x, y) < 40 else (0, 0, 128))
    ico(os.path.join(OUT, "Tomekeep.ico"), (16, 32, 48))


if __name__ == "__main__":
    main()

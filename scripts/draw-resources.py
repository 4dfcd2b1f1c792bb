#!/usr/bin/env python3
"""Draws the program's pictures into app/res/: the binder background tiles
(BACKGROUND_256 in true colour, BACKGROUND_16 in the 16 standard VGA colours),
the program icon (a ring binder), the pictures of the four mode buttons and those of the table of contents (a
ring-binder page: its edges, ring holes and heading, and the images of the tree's nodes). Run it after changing a picture; the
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


GROUND = (192, 192, 192)  # the buttons leave out the bottom-left pixel's colour


def toc_icon(x, y):
    """The table of contents: a page with ruled entries and a red ribbon."""
    if 6 <= x < 26 and 3 <= y < 29:
        if x in (6, 25) or y in (3, 28):
            return (40, 40, 40)
        if 9 <= x < 23 and y % 4 == 1 and y > 5:
            return (30, 60, 160) if x < 11 else (90, 90, 90)
        return (255, 255, 255)
    if 21 <= x < 24 and 0 <= y < 8:
        return (200, 30, 30)
    return GROUND


def read_icon(x, y):
    """Reading: an open book."""
    if 2 <= x < 30 and 7 <= y < 26:
        if x in (15, 16):
            return (60, 40, 20)
        if y == 25 or x in (2, 29):
            return (60, 40, 20)
        if 9 <= y < 23 and y % 3 == 0 and (5 <= x < 13 or 19 <= x < 27):
            return (110, 110, 110)
        return (250, 245, 225)
    return GROUND


def browse_icon(x, y):
    """Browsing the web: a globe with meridians."""
    dx, dy = x - 15.5, y - 15.5
    r = (dx * dx + dy * dy) ** 0.5
    if r < 12.5:
        if r > 11.3 or abs(dx) < 0.8 or abs(dy) < 0.8 or abs(abs(dx) - 6) < 0.7 or abs(abs(dy) - 6) < 0.6:
            return (20, 60, 130)
        return (120, 180, 235)
    return GROUND


def search_icon(x, y):
    """Searching: a magnifying glass."""
    dx, dy = x - 12.5, y - 12.5
    r = (dx * dx + dy * dy) ** 0.5
    if 7 <= r < 9.5:
        return (50, 50, 50)
    if r < 7:
        return (200, 225, 245)
    if 18 <= x < 29 and 18 <= y < 29 and abs((x - 18) - (y - 18)) < 2.5:
        return (120, 70, 20)
    return GROUND


# ---- The table of contents: a sheet of ruled paper in the binder ----------------------------------------

PAPER = (252, 250, 240)
EDGE = (150, 150, 140)      # the sheet's cut edge
SHADE = (222, 220, 208)     # the shadow just inside the edge
MARGIN = (220, 90, 90)      # the red margin line, down the left of the sheet
RULE = (150, 200, 230)      # ruled lines, one each 24 pixels (the tree's line height)
HEAD_RULE = (60, 90, 170)   # the line under the heading
LINE_HEIGHT = 24
MARGIN_X = 96               # within the 100 (left strip) and 106 (corners) pixels wide panels


def sheet(x, y, left=False, top=False, bottom=None, margin=False, ruled=False, heading=False):
    """One pixel of the sheet: its outer edges (left, top, and bottom when a height is given), the margin line,
    the ruled lines and the heading's rules."""
    if left and x == 0 or top and y == 0 or bottom is not None and y == bottom - 1:
        return EDGE
    if left and x in (1, 2) or top and y in (1, 2) or bottom is not None and y in (bottom - 2, bottom - 3):
        return SHADE
    if margin and x in (MARGIN_X, MARGIN_X + 1):
        return MARGIN
    if heading and y in (39, 42):
        return HEAD_RULE
    if ruled and y % LINE_HEIGHT == LINE_HEIGHT - 1:
        return RULE
    return PAPER


def hole(x, y, h):
    """The left strip with a punched ring hole in its middle: a dark hole, its shadow falling on the paper."""
    cx, cy, r = 44.5, (h - 1) / 2.0, 11.0
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    if d < r - 1:
        # the hole: the binder's dark cloth seen through it, darker towards its top left rim
        shade = max(0, min(30, int(((x - cx) + (y - cy)) * 1.2) + 12))
        return (12 + shade, 16 + shade, 40 + shade)
    if d < r:
        return (60, 60, 60)
    ds = ((x - cx - 2) ** 2 + (y - cy - 2) ** 2) ** 0.5
    if ds < r + 1:
        return (170, 168, 156)  # the shadow below and right of the hole
    return sheet(x, y, left=True, margin=True, ruled=True)


# Node images: 16 x 16 each, in one strip; the key colour (transparent) is the strip's bottom-left pixel.
KEY = (255, 0, 255)
INK = (40, 40, 40)
SHEET_FILL = (255, 255, 255)
SHEET_LINE = (150, 150, 150)
SELECT_FILL = (190, 215, 255)   # the selected variant: the sheet or folder lit in blue
SELECT_LINE = (20, 50, 150)


def page_sheet(x, y, selected):
    """A sheet with a folded top-right corner and a few lines of text; None outside it."""
    if not (2 <= x <= 13 and 1 <= y <= 14):
        return None
    line = SELECT_LINE if selected else INK
    fill = SELECT_FILL if selected else SHEET_FILL
    if x - 9 > y - 1:              # cut off by the fold
        return None
    if x == 2 or y == 14 or x == 13 or y == 1 or x - 9 == y - 1:
        return line
    if x >= 9 and y <= 5:
        return (200, 200, 200)      # the folded-over corner
    if 4 <= x <= 11 and y in (5, 7, 9, 11):
        return SELECT_LINE if selected else SHEET_LINE
    return fill


def mark_when_needed(x, y):
    """A green arrow pointing down: fetched when it is needed."""
    if 10 <= y <= 15:
        w = 15 - y
        if y >= 12 and abs(x - 12) <= w:
            return (0, 140, 0)
        if y < 12 and 11 <= x <= 13:
            return (0, 140, 0)
    return None


def mark_fresh(x, y):
    """A blue refresh mark: a ring with an arrow head."""
    d = ((x - 11.5) ** 2 + (y - 11.5) ** 2) ** 0.5
    if 2.2 <= d <= 4.0 and not (x >= 12 and y <= 11):
        return (0, 90, 220)
    if 12 <= x <= 15 and 7 <= y <= 9 and x - 12 <= y - 7 + 1:
        return (0, 90, 220)
    return None


def mark_clock(x, y):
    """A small clock: a dial with two hands."""
    d = ((x - 11.5) ** 2 + (y - 11.5) ** 2) ** 0.5
    if d > 4.6:
        return None
    if d > 3.5:
        return (160, 60, 0)
    if (x == 11 and 9 <= y <= 11) or (y == 11 and 11 <= x <= 13):
        return INK
    return (255, 240, 180)


def page_image(mark):
    def draw(x, y, selected):
        if mark:
            m = mark(x, y)
            if m:
                return m
        p = page_sheet(x, y, selected)
        return p if p else KEY
    return draw


def folder(x, y, selected, kind):
    """A section: a closed folder with a tab, an open one, or an empty one (its outline only)."""
    line = SELECT_LINE if selected else (120, 80, 0)
    fill = SELECT_FILL if selected else (250, 200, 80)
    if kind == "empty":
        fill = (228, 238, 255) if selected else (255, 250, 225)
    if 1 <= x <= 6 and 2 <= y <= 3:           # the tab
        return line if y == 2 or x in (1, 6) else fill
    if kind == "open":
        if 1 <= x <= 14 and 3 <= y <= 13:     # the back of the folder, papers inside
            if 3 <= x <= 12 and 4 <= y <= 7:
                return line if y == 4 or x in (3, 12) else SHEET_FILL
            if 8 <= y <= 13:
                shift = (13 - y) // 2
                if 1 + shift <= x <= 14:
                    if y in (8, 13) or x == 1 + shift or x == 14:
                        return line
                    return (255, 220, 120) if not selected else (150, 190, 250)
            if x in (1, 14) or y == 3:
                return line
            return fill
        return KEY
    if 1 <= x <= 14 and 3 <= y <= 13:
        if x in (1, 14) or y in (3, 13):
            return line
        return fill
    return KEY


def node_images():
    # Index order of the tree: static page, section expanded, collapsed, empty, when-needed, fresh, other;
    # each followed by its selected variant.
    kinds = [page_image(None),
             lambda x, y, s: folder(x, y, s, "open"),
             lambda x, y, s: folder(x, y, s, "closed"),
             lambda x, y, s: folder(x, y, s, "empty"),
             page_image(mark_when_needed),
             page_image(mark_fresh),
             page_image(mark_clock)]
    images = []
    for draw in kinds:
        images.append(lambda x, y, d=draw: d(x, y, False))
        images.append(lambda x, y, d=draw: d(x, y, True))
    return images


def state_images():
    def blank(x, y):
        return KEY

    def dot(x, y):
        return (110, 110, 130) if 6 <= x <= 8 and 7 <= y <= 9 else KEY

    def bookmark(x, y):
        # a red bookmark ribbon with a notched end, pointing at the current page
        if 4 <= x <= 10 and 1 <= y <= 14:
            if y >= 11 and abs(x - 7) < y - 10:
                return KEY
            return (120, 0, 0) if x in (4, 10) or y == 1 else (220, 30, 30)
        return KEY
    return [blank, dot, bookmark]


def strip(images, size=16):
    return lambda x, y: images[x // size](x % size, y)


def toc_pictures():
    """The pictures of the table of contents page, by file name: (width, height, pixel)."""
    return {
        "toc_top": (32, 44, lambda x, y: sheet(x, y, top=True)),
        "toc_topleft": (106, 44, lambda x, y: sheet(x, y, left=True, top=True, margin=True)),
        "toc_heading": (32, 44, lambda x, y: sheet(x, y, top=True, heading=True)),
        "toc_bottom": (32, 49, lambda x, y: sheet(x, y, bottom=49)),
        "toc_bottomleft": (106, 49, lambda x, y: sheet(x, y, left=True, bottom=49, margin=True)),
        "toc_left": (100, 48, lambda x, y: sheet(x, y, left=True, margin=True, ruled=True)),
        "toc_hole_top": (100, 60, lambda x, y: hole(x, y, 60)),
        "toc_hole_middle": (100, 58, lambda x, y: hole(x, y, 58)),
        "toc_hole_bottom": (100, 61, lambda x, y: hole(x, y, 61)),
        "toc_paper": (32, 48, lambda x, y: sheet(x, y, ruled=True)),
        "toc_images": (16 * 14, 16, strip(node_images())),
        "toc_states": (16 * 3, 16, strip(state_images())),
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    size = 64
    bmp_24(os.path.join(OUT, "background256.bmp"), size, size, lambda x, y: cloth(x, y, size))
    bmp_4(os.path.join(OUT, "background16.bmp"), size, size,
          lambda x, y: (0, 0, 128) if (x // 2 + y // 2) % 2 == 0 else (0, 0, 0) if noise(x, y) < 40 else (0, 0, 128))
    ico(os.path.join(OUT, "Tomekeep.ico"), (16, 32, 48))
    for name, draw in (("btn_toc", toc_icon), ("btn_read", read_icon), ("btn_browse", browse_icon),
                       ("btn_search", search_icon)):
        bmp_24(os.path.join(OUT, name + ".bmp"), 32, 32, draw)
    for name, (w, h, draw) in toc_pictures().items():
        bmp_24(os.path.join(OUT, name + ".bmp"), w, h, draw)


if __name__ == "__main__":
    main()

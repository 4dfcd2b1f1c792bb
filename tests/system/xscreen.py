#!/usr/bin/env python3
"""Writes a PNG of an X display's root window, or of a rectangle of it.

    xscreen.py DISPLAY OUT.png [X Y WIDTH HEIGHT]

Talks the X11 protocol itself over the display's local socket (a plain Xvfb
without authorisation), so it needs nothing beyond Python's standard library.
The picture is written to OUT.png.part first and then renamed, so a reader
that waits for OUT.png never sees half a file. Exit code 0 on success.
"""
import os
import socket
import struct
import sys
import zlib


class XDisplay:
    def __init__(self, name):
        number = name.rpartition(":")[2].split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        self.sock.connect("/tmp/.X11-unix/X%s" % number)
        # Little-endian client, protocol 11.0, no authorisation.
        self.sock.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0")
        head = self.read(8)
        extra = self.read(struct.unpack_from("<H", head, 6)[0] * 4)
        if head[0] != 1:
            raise SystemExit("display refused the connection: %r" % extra[: head[1]])
        self.parse_setup(extra)

    def read(self, count):
        parts, got = [], 0
        while got < count:
            piece = self.sock.recv(min(count - got, 1 << 20))
            if not piece:
                raise SystemExit("display closed the connection")
            parts.append(piece)
            got += len(piece)
        return b"".join(parts)

    def parse_setup(self, data):
        vendor_len, _, screens, nformats, self.byte_order = struct.unpack_from("<HHBBB", data, 16)
        at = 32 + (vendor_len + 3) // 4 * 4
        self.formats = {}
        for _ in range(nformats):
            depth, bpp, pad = struct.unpack_from("<BBB", data, at)
            self.formats[depth] = (bpp, pad)
            at += 8
        # The first screen: its root window, size, depth and root visual's masks.
        self.root, = struct.unpack_from("<I", data, at)
        self.width, self.height = struct.unpack_from("<HH", data, at + 20)
        visual_id, = struct.unpack_from("<I", data, at + 32)
        self.depth = data[at + 38]
        ndepths = data[at + 39]
        at += 40
        self.masks = None
        for _ in range(ndepths):
            nvisuals, = struct.unpack_from("<H", data, at + 2)
            at += 8
            for _ in range(nvisuals):
                vid, vclass, _, _, red, green, blue = struct.unpack_from("<IBBHIII", data, at)
                if vid == visual_id:
                    if vclass not in (4, 5):  # TrueColor, DirectColor
                        raise SystemExit("the root visual is not true colour")
                    self.masks = (red, green, blue)
                at += 24
        if self.masks is None:
            raise SystemExit("root visual not described by the display")

    def rows(self, x, y, width, height):
        """Yields each row of the rectangle as RGB bytes."""
        bpp, pad = self.formats[self.depth]
        if bpp not in (16, 24, 32):
            raise SystemExit("unsupported %d bits per pixel" % bpp)
        stride = (width * bpp + pad - 1) // pad * pad // 8
        step = bpp // 8
        shifts = [((m & -m).bit_length() - 1, m) for m in self.masks]
        band = max(1, (1 << 21) // max(1, stride))
        top = y
        while top < y + height:
            h = min(band, y + height - top)
            # GetImage, ZPixmap format, all planes.
            self.sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, self.root, x, top, width, h, 0xFFFFFFFF))
            reply = self.read(32)
            if reply[0] == 0:
                raise SystemExit("display error %d on GetImage" % reply[1])
            pixels = self.read(struct.unpack_from("<I", reply, 4)[0] * 4)
            for r in range(h):
                line = pixels[r * stride : r * stride + width * step]
                if bpp == 32 and self.byte_order == 0 and self.masks == (0xFF0000, 0xFF00, 0xFF):
                    out = bytearray(width * 3)
                    out[0::3], out[1::3], out[2::3] = line[2::4], line[1::4], line[0::4]
                else:
                    out = bytearray()
                    order = "little" if self.byte_order == 0 else "big"
                    for k in range(0, len(line), step):
                        v = int.from_bytes(line[k : k + step], order)
                        for shift, mask in shifts:
                            bits = (mask >> shift).bit_length()
                            c = (v & mask) >> shift
                            out.append(c * 255 // ((1 << bits) - 1) if bits else 0)
                yield bytes(out)
            top += h


def png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    packer = zlib.compressobj(6)
    data = bytearray()
    for row in rows:
        data += packer.compress(b"\0" + row)
    data += packer.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", bytes(data)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (3, 7):
        raise SystemExit(__doc__)
    display = XDisplay(argv[1])
    x, y, w, h = 0, 0, display.width, display.height
    if len(argv) == 7:
        x, y, w, h = (int(v) for v in argv[3:7])
        # Clip the rectangle to the screen.
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(display.width, x + w), min(display.height, y + h)
        if x1 <= x0 or y1 <= y0:
            x0, y0, x1, y1 = 0, 0, display.width, display.height
        x, y, w, h = x0, y0, x1 - x0, y1 - y0
    out = argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    png(out + ".part", w, h, display.rows(x, y, w, h))
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main(sys.argv)

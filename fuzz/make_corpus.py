#!/usr/bin/env python3
"""Writes the small hand-made seed files of fuzz/corpus/: one of each header kind and pixel
encoding the reader knows, each a few dozen bytes, so that mutations start from every
branch. Run from the repository root; the files are committed, this only documents them."""
import struct
from pathlib import Path

out = Path(__file__).resolve().parent / "corpus"
out.mkdir(exist_ok=True)


def bmp(info, palette=b"", pixels=b"", extra=b""):
    offset = 14 + len(info) + len(extra) + len(palette)
    size = offset + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + extra + palette + pixels


def info40(w, h, bits, compression=0, colors=0, size=40):
    head = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, 0, 2835, 2835, colors, 0)
    head = struct.pack("<I", size) + head[4:]
    return head + b"\0" * (size - 40) if size > 40 else head[:size]


def pal(n):
    return b"".join(struct.pack("<BBBB", (i * 37) & 255, (i * 91) & 255, (i * 13) & 255, 0)
                    for i in range(n))


files = {
    # OS/2 core header: 16-bit sizes, 3-byte palette entries.
    "core-pal1.bmp": b"BM" + struct.pack("<IHHI", 14 + 12 + 6 + 8, 0, 0, 14 + 12 + 6)
    + struct.pack("<IHHHH", 12, 3, 2, 1, 1) + b"\0\0\0\xff\xff\xff" + b"\xa0\0\0\0\x40\0\0\0",
    "core-rgb24.bmp": b"BM" + struct.pack("<IHHI", 14 + 12 + 16, 0, 0, 26)
    + struct.pack("<IHHHH", 12, 2, 2, 1, 24) + bytes(range(1, 7)) + b"\0\0" + bytes(range(7, 13)) + b"\0\0",
    # Short OS/2 2.x header of 16 bytes.
    "os2-16-pal4.bmp": bmp(info40(3, 2, 4, size=16), pal(16), b"\x12\x30\0\0\x45\x60\0\0"),
    "pal2.bmp": bmp(info40(5, 2, 2), pal(4), b"\x1b\x80\0\0\xe4\x40\0\0"),
    "pal8-colors3.bmp": bmp(info40(3, 2, 8, colors=3), pal(3), b"\0\1\2\0\2\1\0\0"),
    "rgb24-topdown.bmp": bmp(info40(2, -2, 24), b"", bytes(range(1, 7)) + b"\0\0" + bytes(range(7, 13)) + b"\0\0"),
    "rgb32.bmp": bmp(info40(2, 1, 32), b"", bytes(range(1, 9))),
    "rgb16-555.bmp": bmp(info40(2, 1, 16), b"", b"\x1f\x7c\xe0\x03"),
    # Bit fields after a 40-byte header, inside a 56-byte header, and with alpha.
    "bitfields16-565.bmp": bmp(info40(2, 1, 16, 3), extra=struct.pack("<III", 0xF800, 0x07E0, 0x001F),
                               pixels=b"\x1f\xf8\xe0\x07"),
    "bitfields32-v3.bmp": bmp(info40(2, 1, 32, 3, size=56)[:40]
                              + struct.pack("<IIII", 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), b"",
                              b"\xff\x03\0\0\0\xfc\x0f\0"),
    "alphabitfields32.bmp": bmp(info40(1, 1, 32, 6), extra=struct.pack("<IIII", 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
                                pixels=b"\x10\x20\x30\x40"),
    "v5-rgb24.bmp": bmp(info40(1, 1, 24, size=124), b"", b"\x01\x02\x03\0"),
    # RLE8: runs, a literal, a delta, end of line, end of bitmap.
    "rle8-delta.bmp": bmp(info40(8, 4, 8, 1, colors=4), pal(4),
                          b"\x03\x01\x00\x03\x02\x03\x01\x00\x00\x00\x00\x02\x02\x01\x02\x02\x00\x00\x00\x01"),
    # RLE4: alternating runs, an odd literal, a delta, early end of bitmap.
    "rle4-delta.bmp": bmp(info40(7, 3, 4, 2), pal(16),
                          b"\x05\x12\x00\x03\x34\x50\x00\x00\x00\x02\x01\x01\x02\x77\x00\x01"),
    # A run longer than the row and a delta past the image.
    "rle8-overrun.bmp": bmp(info40(4, 2, 8, 1), pal(256), b"\xff\x05\x00\x02\x10\x10\x01\x07\x00\x01"),
}
for name, data in files.items():
    (out / name).write_bytes(data)
print(f"{len(files)} files in {out}")

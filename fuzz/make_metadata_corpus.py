#!/usr/bin/env python3
"""Writes the seed files of fuzz/corpus-metadata/: EXIF records in both byte orders (with the
EXIF, GPS and thumbnail directories), a colour profile, JPEG marker segments holding all of
them, and a PNG and a JPEG file that carry them (from tests/data/formats). Run from the
repository root; the files are committed, this only documents them."""
import struct
import zlib
from pathlib import Path

root = Path(__file__).resolve().parent.parent
out = root / "fuzz" / "corpus-metadata"
out.mkdir(exist_ok=True)


def exif(order):
    """A camera's record: IFD0 (make, orientation 6, EXIF and GPS pointers, next: IFD1), the
    EXIF directory (date, pixel dimensions), GPS, IFD1 with a JPEG thumbnail at the end."""
    e = "<" if order == b"II" else ">"

    def entry(tag, typ, count, value):
        return struct.pack(e + "HHI", tag, typ, count) + value

    def short(v):
        return struct.pack(e + "HH", v, 0)

    def long(v):
        return struct.pack(e + "I", v)

    make = b"TarnCam\0"
    date = b"2026:05:04 10:11:12\0"
    ifd0 = 8
    make_at = ifd0 + 2 + 4 * 12 + 4
    exif_at = make_at + len(make)
    date_at = exif_at + 2 + 3 * 12 + 4
    gps_at = date_at + len(date)
    ifd1 = gps_at + 2 + 1 * 12 + 4
    thumb_at = ifd1 + 2 + 3 * 12 + 4
    thumb = b"\xff\xd8\xff\xdb\x01\x02\x03\x04\xff\xd9"
    data = order + struct.pack(e + "HI", 42, ifd0)
    data += struct.pack(e + "H", 4) + entry(271, 2, len(make), long(make_at)) + \
        entry(274, 3, 1, short(6)) + entry(34665, 4, 1, long(exif_at)) + \
        entry(34853, 4, 1, long(gps_at)) + long(ifd1) + make
    data += struct.pack(e + "H", 3) + entry(36867, 2, len(date), long(date_at)) + \
        entry(40962, 3, 1, short(640)) + entry(40963, 4, 1, long(480)) + long(0) + date
    data += struct.pack(e + "H", 1) + entry(0, 1, 4, b"\x02\x03\x00\x00") + long(0)
    data += struct.pack(e + "H", 3) + entry(259, 3, 1, short(6)) + \
        entry(513, 4, 1, long(thumb_at)) + entry(514, 4, 1, long(len(thumb))) + long(0) + thumb
    return data


def profile(size=400):
    p = bytearray(size)
    struct.pack_into(">I4sI4s4s4s", p, 0, size, b"tarn", 0x04300000, b"mntr", b"RGB ", b"XYZ ")
    p[36:40] = b"acsp"
    struct.pack_into(">III", p, 68, 0xF6D6, 0x10000, 0xD32D)
    struct.pack_into(">I4sII", p, 128, 1, b"desc", 144, size - 144)
    for i in range(144, size):
        p[i] = (i * 37) & 255
    return bytes(p)


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


xmp = b"<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>"
icc = profile()
segments = segment(0xE0, b"JFIF\0\x01\x01\x01\x00\x48\x00\x48\0\0") + \
    segment(0xE1, b"Exif\0\0" + exif(b"II")) + \
    segment(0xE2, b"ICC_PROFILE\0\x01\x02" + icc[:200]) + \
    segment(0xE2, b"ICC_PROFILE\0\x02\x02" + icc[200:]) + \
    segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp)

(out / "exif-ii.bin").write_bytes(exif(b"II"))
(out / "exif-mm.bin").write_bytes(exif(b"MM"))
(out / "profile.icc").write_bytes(icc)
(out / "segments.bin").write_bytes(segments)

jpeg = (root / "tests/data/formats/baseline.jpg").read_bytes()
(out / "meta.jpg").write_bytes(jpeg[:2] + segments + jpeg[2:])


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + \
        struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


png = (root / "tests/data/formats/rgb8.png").read_bytes()
ihdr_end = 8 + 8 + 13 + 4
extra = chunk(b"iCCP", b"icc\0\0" + zlib.compress(icc)) + chunk(b"eXIf", exif(b"MM")) + \
    chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)) + \
    chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + xmp)
(out / "meta.png").write_bytes(png[:ihdr_end] + extra + png[ihdr_end:])

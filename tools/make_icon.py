#!/usr/bin/env python3
"""Writes app/TarnUtil.ico: the program's icon, 32x32 and 16x16 pixels, 16 colours each.

The picture: a square turned by 30 degrees (what the program does to images), blue with an
orange core and a dark outline, on a transparent background. Standard library only.
Run from the repository root: python3 tools/make_icon.py
"""
import math
import struct

# The 16 colours of the standard VGA palette (R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT, DARK, BLUE, LIGHT_BLUE, ORANGE, WHITE = 0, 4, 12, 14, 11, 15


def inside_turned_square(x, y, size, half_side, angle_deg):
    """True when the pixel centre lies in a square of the given half side turned by angle."""
    c = size / 2.0
    a = math.radians(angle_deg)
    dx, dy = x + 0.5 - c, y + 0.5 - c
    u = dx * math.cos(a) + dy * math.sin(a)
    v = -dx * math.sin(a) + dy * math.cos(a)
    return max(abs(u), abs(v)) <= half_side


def picture(size):
    """Rows top-down of palette indices; None marks a transparent pixel."""
    outer = size * 0.34
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if inside_turned_square(x, y, size, outer - size / 16.0, 30):
                if inside_turned_square(x, y, size, outer * 0.42, 30):
                    row.append(ORANGE)
                elif (x + y) % 2 == 0 and size >= 32 and \
                        not inside_turned_square(x, y, size, outer * 0.7, 30):
                    row.append(LIGHT_BLUE)
                else:
                    row.append(BLUE)
            elif inside_turned_square(x, y, size, outer, 30):
                row.append(DARK)
            elif inside_turned_square(x, y, size, outer, 0) and \
                    not inside_turned_square(x, y, size, outer - 1, 0):
                # The unturned square's outline, for the idea of "before".
                row.append(WHITE)
            else:
                row.append(None)
        rows.append(row)
    return rows


def icon_image(size):
    rows = picture(size)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up, as in every DIB of an icon
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, index in enumerate(row):
            value = TRANSPARENT if index is None else index
            line[x // 2] |= value << (4 if x % 2 == 0 else 0)
            if index is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def main():
    images = [icon_image(32), icon_image(16)]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open("app/TarnUtil.ico", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()

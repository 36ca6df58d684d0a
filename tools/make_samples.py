#!/usr/bin/env python3
"""Writes the sample images in samples/: 24-bit BMP files made here, standard library only.

  chart.bmp   320 x 240  test chart: fine lines, a checkerboard, text-like glyph rows,
                         colour and grey ramps, a circle; shows how resampling treats detail
  sunset.bmp  400 x 300  photo-like scene: sky gradient, sun with a glow, sea with
                         reflections and hills; smooth tones
  tiles.bmp   240 x 180  coloured tiles with thin borders and diagonal stripes

Run from the repository root: python3 tools/make_samples.py
"""
import math
import struct


def write_bmp(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b), y = 0 the top row. Written bottom-up, rows padded to 4."""
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = (max(0, min(255, int(round(c)))) for c in pixel(x, y))
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


# A 5 x 7 pixel font for a few capitals and digits, enough for text-like detail.
GLYPHS = {
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    " ": ["00000"] * 7,
}


def text_pixel(text, x, y, scale=1):
    """True when (x, y) lies on a stroke of text drawn from (0, 0) with 1-pixel gaps."""
    if y < 0 or y >= 7 * scale or x < 0:
        return False
    cell = 6 * scale
    index = x // cell
    if index >= len(text):
        return False
    gx = (x % cell) // scale
    if gx >= 5:
        return False
    return GLYPHS[text[index]][y // scale][gx] == "1"


def hsv(h, s, v):
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]


def chart(x, y):
    w, h = 320, 240
    # Top band: hue ramp over a brightness ramp.
    if y < 40:
        r, g, b = hsv(x / w, 1.0, 1.0 - y / 80.0)
        return r * 255, g * 255, b * 255
    # Grey ramp.
    if y < 56:
        v = 255 * x / (w - 1)
        return v, v, v
    # Red, green and blue ramps.
    if y < 80:
        band = (y - 56) // 8
        v = 255 * x / (w - 1)
        return (v, 0, 0) if band == 0 else (0, v, 0) if band == 1 else (0, 0, v)
    # Left: fine lines of growing spacing, vertical then horizontal.
    if x < 100 and y < 160:
        if y < 120:
            period = 2 + x // 25
            return (0, 0, 0) if x % period == 0 else (255, 255, 255)
        period = 2 + (y - 120) // 10
        return (0, 0, 0) if (y - 120) % period == 0 else (255, 255, 255)
    # Middle: checkerboards of 1, 2 and 4 pixels.
    if x < 200 and y < 160:
        size = 1 if y < 107 else 2 if y < 134 else 4
        return (0, 0, 0) if ((x // size) + (y // size)) % 2 else (255, 255, 255)
    # Right: a circle with a thin ring, and a star of rays.
    if y < 160:
        cx, cy = 260, 120
        d = math.hypot(x - cx, y - cy)
        if abs(d - 34) < 0.8:
            return 200, 0, 0
        angle = math.atan2(y - cy, x - cx)
        if d < 32 and math.cos(angle * 24) > 0.6:
            return 20, 20, 120
        return 250, 250, 240
    # Bottom: rows of text-like glyphs in two sizes, dark on light.
    if y < 180 and text_pixel("TARN UTIL 0123", x - 8, y - 166, 1):
        return 0, 0, 0
    if text_pixel("TARNUTIL 2", x - 8, y - 184, 3):
        return 30, 60, 160
    if y >= 212 and text_pixel("1 2 3 0 TARN", x - 170, y - 214, 2):
        return 120, 20, 20
    return 235, 235, 225


def sunset(x, y):
    w, h = 400, 300
    horizon = 190
    sx, sy, sr = 250, 150, 26
    if y < horizon:
        t = y / horizon
        sky = (40 + 215 * t, 40 + 120 * t ** 1.5, 110 - 60 * t)
        d = math.hypot(x - sx, y - sy)
        if d <= sr:
            return 255, 235, 150
        glow = math.exp(-((d - sr) / 60.0) ** 2)
        r = sky[0] + (255 - sky[0]) * glow
        g = sky[1] + (190 - sky[1]) * glow
        b = sky[2] + (120 - sky[2]) * glow * 0.5
        # Hills in front of the sky.
        hill = horizon - 30 - 22 * math.sin(x / 47.0) - 12 * math.sin(x / 13.0 + 1.0)
        if y > hill:
            k = (y - hill) / 60.0
            return 40 - 20 * k, 30 - 10 * k, 50 - 10 * k
        return r, g, b
    # The sea: dark blue with a shimmering path below the sun.
    t = (y - horizon) / (h - horizon)
    r, g, b = 30 + 20 * (1 - t), 40 + 30 * (1 - t), 90 + 40 * (1 - t)
    spread = 18 + 60 * t
    path = math.exp(-((x - sx) / spread) ** 2)
    shimmer = 0.5 + 0.5 * math.sin(y * 1.7 + math.sin(x / 5.0) * 2)
    k = path * shimmer
    return r + (255 - r) * k * 0.8, g + (180 - g) * k * 0.7, b + (100 - b) * k * 0.3


def tiles(x, y):
    colours = [(220, 60, 50), (240, 180, 40), (70, 160, 80), (60, 110, 200), (150, 70, 170),
               (240, 240, 240)]
    tx, ty = x // 40, y // 30
    if x % 40 == 0 or y % 30 == 0:
        return 20, 20, 20
    r, g, b = colours[(tx + 2 * ty) % len(colours)]
    if ((x - y) // 4) % 4 == 0 and (tx + ty) % 2 == 0:
        return r * 0.6, g * 0.6, b * 0.6
    return r, g, b


def main():
    write_bmp("samples/chart.bmp", 320, 240, chart)
    write_bmp("samples/sunset.bmp", 400, 300, sunset)
    write_bmp("samples/tiles.bmp", 240, 180, tiles)


if __name__ == "__main__":
    main()

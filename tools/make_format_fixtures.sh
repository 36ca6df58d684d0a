#!/usr/bin/env bash
# Makes the PNG, JPEG and TIFF test files in tests/data/formats and their references, with
# ImageMagick (convert), libtiff's tiffcp and libjpeg-turbo's cjpeg. Run once; the results are
# committed, so tests need none of these tools. Needs: imagemagick libtiff-tools
# libjpeg-turbo-progs python3.
#
# Each NAME.png/.jpg/.tif has NAME.ppm, its colours as ImageMagick decodes them (16-bit
# samples where the file has them), and NAME.alpha.pgm when the file has transparency.
# Palette files with transparency and grey or RGB files with a transparent colour are written
# by the small PNG writer below, since convert picks its own colour type for those.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/data/formats
# The real convert, not a wrapper that may stand in front of it on the PATH.
IM=${IM:-/usr/bin/convert-im6.q16}
[ -x "$IM" ] || IM=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# The picture: 29 x 19, a colour gradient with full 16-bit detail under an alpha gradient from
# opaque to nearly clear, so every pixel composites differently.
src=$work/src.png
"$IM" -size 29x19 gradient:'#ff2000-#0040ff' \( -size 19x29 gradient:white-'#101010' -rotate 90 \) \
  -compose CopyOpacity -composite -depth 16 "$src"
opaque=$work/opaque.png
"$IM" "$src" -alpha off "$opaque"

png() {  # name, then convert options applied to the source
  local name=$1
  shift
  "$IM" "$@" "$name.png"
}

# Grey 1/2/4/8/16, RGB 8/16, grey + alpha 8/16, RGBA 8/16, some interlaced.
png grey1 "$opaque" -colorspace Gray -define png:bit-depth=1 -define png:color-type=0
png grey2 "$opaque" -colorspace Gray -define png:bit-depth=2 -define png:color-type=0
png grey4 "$opaque" -colorspace Gray -define png:bit-depth=4 -define png:color-type=0
png grey4-interlaced "$opaque" -colorspace Gray -define png:bit-depth=4 -define png:color-type=0 \
  -interlace PNG
png grey8 "$opaque" -colorspace Gray -depth 8 -define png:color-type=0
png grey16 "$opaque" -colorspace Gray -depth 16 -define png:color-type=0
png rgb8 "$opaque" -depth 8 -define png:color-type=2
png rgb16 "$opaque" -depth 16
png rgb16-interlaced "$opaque" -depth 16 -interlace PNG
png greyalpha8 "$src" -colorspace Gray -depth 8 -define png:color-type=4
png greyalpha16 "$src" -colorspace Gray -depth 16 -define png:color-type=4
png rgba8 "$src" -depth 8
png rgba8-interlaced "$src" -depth 8 -interlace PNG
png rgba16 "$src" -depth 16
png palette4-interlaced "$opaque" +dither -colors 12 -depth 8 -define png:color-type=3 \
  -interlace PNG

python3 - <<'EOF'
import struct, zlib

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def write_png(name, w, h, depth, colour_type, rows, plte=None, trns=None):
    raw = b''.join(b'\0' + row for row in rows)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour_type, 0, 0, 0))
    if plte: data += chunk(b'PLTE', plte)
    if trns is not None: data += chunk(b'tRNS', trns)
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(name, 'wb').write(data)

def pack(values, depth):
    out, acc, bits = bytearray(), 0, 0
    for v in values:
        acc = acc << depth | v; bits += depth
        if bits == 8: out.append(acc); acc = bits = 0
    if bits: out.append(acc << (8 - bits))
    return bytes(out)

W, H = 29, 19
# Palettes of 2, 4, 16 and 256 entries with opaque, half and fully transparent entries.
for depth in (1, 2, 4, 8):
    n = 1 << depth
    plte = b''.join(bytes(((i * 97 + 30) % 256, (i * 53 + 200) % 256, (i * 181 + 7) % 256)) for i in range(n))
    alphas = [255 if i % 3 == 0 else (0 if i % 3 == 1 else (i * 37) % 256) for i in range(n)]
    rows = [pack([(x * 3 + y * 5) % n for x in range(W)], depth) for y in range(H)]
    write_png(f'palette{depth}-trns.png', W, H, depth, 3, rows, plte, bytes(alphas[:max(1, n - 1)]))
# Grey and RGB with one transparent value.
rows = [pack([(x + 2 * y) % 16 for x in range(W)], 4) for y in range(H)]
write_png('grey4-trns.png', W, H, 4, 0, rows, trns=struct.pack('>H', 9))
rows = [b''.join(struct.pack('>H', (x * 2311 + y * 977) % 65536) for x in range(W)) for y in range(H)]
write_png('grey16-trns.png', W, H, 16, 0, rows, trns=struct.pack('>H', (3 * 2311 + 2 * 977) % 65536))
rows = [bytes(v for x in range(W) for v in ((x * 40) % 256, (y * 60) % 256, 77)) for y in range(H)]
write_png('rgb8-trns.png', W, H, 8, 2, rows, trns=struct.pack('>HHH', 80, 120, 77))
EOF

# JPEG: baseline 4:2:0 and 4:4:4, progressive, greyscale, CMYK, and the baseline file with
# each EXIF orientation.
"$IM" "$opaque" -depth 8 "$work/opaque.ppm"
cjpeg -quality 90 -outfile baseline.jpg "$work/opaque.ppm"
cjpeg -quality 95 -sample 1x1 -outfile baseline444.jpg "$work/opaque.ppm"
cjpeg -quality 90 -progressive -outfile progressive.jpg "$work/opaque.ppm"
cjpeg -quality 90 -grayscale -outfile grey.jpg "$work/opaque.ppm"
"$IM" "$opaque" -depth 8 -colorspace CMYK -quality 95 cmyk.jpg
python3 - <<'EOF'
import struct
base = open('baseline.jpg', 'rb').read()
assert base[:2] == b'\xff\xd8'
for orientation in range(2, 9):
    # A little-endian EXIF block holding one directory with one entry: Orientation (274).
    tiff = b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', 1) + \
        struct.pack('<HHIHH', 274, 3, 1, orientation, 0) + struct.pack('<I', 0)
    body = b'Exif\0\0' + tiff
    app1 = b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body
    open(f'orientation{orientation}.jpg', 'wb').write(base[:2] + app1 + base[2:])
EOF

# TIFF: 8/16-bit RGB and grey, palette, bilevel, alpha (unassociated and associated), every
# compression, strips and tiles, separate planes, CMYK, and a file of two pages.
"$IM" "$opaque" -depth 8 -compress None tiff-rgb8-none.tif
"$IM" "$opaque" -depth 16 -compress LZW tiff-rgb16-lzw.tif
"$IM" "$opaque" -colorspace Gray -depth 8 -compress Zip tiff-grey8-deflate.tif
"$IM" "$opaque" -colorspace Gray -depth 16 -compress RLE tiff-grey16-packbits.tif
"$IM" "$opaque" +dither -colors 40 -type Palette -depth 8 -compress LZW tiff-palette8-lzw.tif
"$IM" "$opaque" -colorspace Gray -threshold 50% -type Bilevel -compress Group4 tiff-bilevel-g4.tif
"$IM" "$src" -depth 8 -compress Zip tiff-rgba8-deflate.tif
"$IM" "$src" -depth 16 -define tiff:alpha=associated -compress None tiff-rgba16-associated.tif
"$IM" "$opaque" -depth 8 -colorspace CMYK -compress None tiff-cmyk8.tif
tiffcp -c none -r 4 tiff-rgb8-none.tif tiff-rgb8-strips4.tif
tiffcp -c packbits -t -w 16 -l 16 tiff-rgb8-none.tif tiff-rgb8-tiles-packbits.tif
tiffcp -c lzw -t -w 16 -l 16 tiff-rgb16-lzw.tif tiff-rgb16-tiles-lzw.tif
tiffcp -c zip -p separate tiff-rgb8-none.tif tiff-rgb8-separate.tif
tiffcp -c jpeg:90 -r 16 tiff-rgb8-none.tif tiff-rgb8-jpeg.tif
tiffcp tiff-rgb8-none.tif tiff-grey8-deflate.tif tiff-two-pages.tif
# BigTIFF (64-bit offsets): little-endian in strips, and big-endian Deflate with alpha.
tiffcp -8 tiff-rgb8-strips4.tif bigtiff-rgb8-strips4.tif
tiffcp -8 -B -c zip tiff-rgba8-deflate.tif bigtiff-be-rgba8-deflate.tif

# The references: colours at the file's own depth, alpha beside them, EXIF orientation applied.
for f in *.png *.jpg *.tif; do
  name=${f%.*}
  first="$f[0]"
  depth=8
  case $("$IM" "$first" -format '%z' info:) in 16) depth=16 ;; esac
  "$IM" "$first" -auto-orient -alpha off -depth "$depth" "$name.ppm"
  if [ "$("$IM" "$first" -format '%A' info:)" != False ] &&
     [ "$("$IM" "$first" -format '%A' info:)" != Undefined ]; then
    "$IM" "$first" -alpha extract -depth "$depth" "$name.alpha.pgm"
  fi
done
ls -l "$out" | wc -l

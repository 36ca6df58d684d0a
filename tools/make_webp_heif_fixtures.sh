#!/usr/bin/env bash
# Makes the WebP, AVIF and HEIC test files in tests/data/webp-heif and their reference decodes,
# with Debian's encoders and decoders: cwebp, dwebp, img2webp and webpmux (package webp),
# heif-enc and heif-convert (libheif-examples, x265 and aom inside), avifenc (libavif-bin), and
# ImageMagick's convert for reading PNG. Run once; the results are committed, so tests need
# none of these tools.
#
# The sources are the PNG fixtures of tests/data/formats (29 x 19, a colour gradient under an
# alpha gradient). Each NAME.webp/.avif/.heic has NAME.pam, the decoder's own tool's result:
# TUPLTYPE RGB or RGB_ALPHA, maxval 255 for 8-bit files and 2^n - 1 for n-bit ones (the n-bit
# samples themselves: heif-convert writes them as v << (16 - n) in a 16-bit PNG).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/tests/data/formats
out=$root/tests/data/webp-heif
IM=${IM:-/usr/bin/convert-im6.q16}
[ -x "$IM" ] || IM=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# A PAM read by convert (or written by dwebp) as NAME.pam, samples shifted right by `shift`
# bits and maxval set to `maxval`.
pam() {  # input.pam name maxval shift
  /usr/bin/python3 - "$@" <<'EOF'
import sys
path, name, maxval, shift = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(path, 'rb').read()
header, at = {}, 3
lines = data.split(b'\n')
pos = 3
while True:
    end = data.index(b'\n', pos)
    line = data[pos:end].decode()
    pos = end + 1
    if line == 'ENDHDR':
        break
    key, _, value = line.partition(' ')
    header[key] = value
w, h, depth, inmax = (int(header[k]) for k in ('WIDTH', 'HEIGHT', 'DEPTH', 'MAXVAL'))
width = 2 if inmax > 255 else 1
samples = [int.from_bytes(data[pos + i * width:pos + (i + 1) * width], 'big')
           for i in range(w * h * depth)]
samples = [s >> shift for s in samples]
assert depth in (3, 4) and max(samples) <= maxval
outwidth = 2 if maxval > 255 else 1
body = b''.join(s.to_bytes(outwidth, 'big') for s in samples)
kind = 'RGB' if depth == 3 else 'RGB_ALPHA'
open(name + '.pam', 'wb').write(
    f'P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {kind}\nENDHDR\n'.encode()
    + body)
EOF
}

# WebP: the reference is dwebp's decode; an animation's is its first frame's.
webp_ref() {  # name
  dwebp -quiet "$1.webp" -pam -o "$work/$1.pam"
  pam "$work/$1.pam" "$1" 255 0
}
cwebp -quiet -lossless -exact "$src/rgba8.png" -o webp-lossless-rgba.webp
webp_ref webp-lossless-rgba
cwebp -quiet -lossless "$src/rgb8.png" -o webp-lossless-rgb.webp
webp_ref webp-lossless-rgb
cwebp -quiet -q 80 "$src/rgb8.png" -o webp-lossy-rgb.webp
webp_ref webp-lossy-rgb
cwebp -quiet -q 80 -exact "$src/rgba8.png" -o webp-lossy-alpha.webp
webp_ref webp-lossy-alpha
"$IM" "$src/rgba8.png" -flop "$work/second.png"
img2webp -lossless -d 100 "$src/rgba8.png" "$work/second.png" -o webp-animated.webp
webpmux -get frame 1 webp-animated.webp -o "$work/first.webp"
dwebp -quiet "$work/first.webp" -pam -o "$work/webp-animated.pam"
pam "$work/webp-animated.pam" webp-animated 255 0
# An animation whose first frame (10 x 6) lies at +4+2 on its 29 x 19 canvas: the reference
# is that frame on transparent black.
"$IM" "$src/rgba8.png" -crop 10x6+3+3 +repage "$work/small.png"
cwebp -quiet -lossless -exact "$work/small.png" -o "$work/small.webp"
cwebp -quiet -lossless -exact "$src/rgba8.png" -o "$work/full.webp"
webpmux -frame "$work/small.webp" +100+4+2 -frame "$work/full.webp" +100+0+0 -loop 0 \
  -o webp-animated-offset.webp
dwebp -quiet "$work/small.webp" -pam -o "$work/small.pam"
/usr/bin/python3 - "$work/small.pam" <<'EOF2'
import sys
data = open(sys.argv[1], 'rb').read()
body = data[data.index(b'ENDHDR\n') + 7:]
canvas = bytearray(29 * 19 * 4)
for y in range(6):
    row = body[y * 10 * 4:(y + 1) * 10 * 4]
    at = ((y + 2) * 29 + 4) * 4
    canvas[at:at + len(row)] = row
open('webp-animated-offset.pam', 'wb').write(
    b'P7\nWIDTH 29\nHEIGHT 19\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' + bytes(canvas))
EOF2

# AVIF and HEIC: the reference is heif-convert's decode (turned as the file says).
heif_ref() {  # file name bits
  heif-convert "$1" "$work/$2.png" >/dev/null
  "$IM" "$work/$2.png" pam:"$work/$2.pam"
  if [ "$3" -eq 8 ]; then
    pam "$work/$2.pam" "$2" 255 0
  else
    pam "$work/$2.pam" "$2" $(((1 << $3) - 1)) $((16 - $3))
  fi
}
avifenc -l "$src/rgba8.png" avif-lossless-rgba8.avif >/dev/null
heif_ref avif-lossless-rgba8.avif avif-lossless-rgba8 8
heif-enc -q 60 "$src/rgb8.png" -o avif-rgb8.avif >/dev/null
heif_ref avif-rgb8.avif avif-rgb8 8
avifenc -d 10 -y 444 --min 10 --max 10 "$src/rgba16.png" avif-rgba10.avif >/dev/null
heif_ref avif-rgba10.avif avif-rgba10 10
avifenc -d 12 -y 420 --min 10 --max 10 "$src/rgb16.png" avif-rgb12.avif >/dev/null
heif_ref avif-rgb12.avif avif-rgb12 12
# Turned a quarter counter-clockwise by its irot property: the reference stands 19 x 29.
avifenc -l --irot 1 "$src/rgb8.png" avif-irot.avif >/dev/null
heif_ref avif-irot.avif avif-irot 8
# A grid of two 64 x 64 tiles (grids need tiles of at least 64 pixels a side).
"$IM" -size 128x64 gradient:'#ff2000-#0040ff' -depth 8 "$work/wide.png"
avifenc -l -d 8 -g 2x1 "$work/wide.png" avif-grid.avif >/dev/null
heif_ref avif-grid.avif avif-grid 8
heif-enc -q 70 "$src/rgb8.png" -o heic-rgb8.heic >/dev/null
heif_ref heic-rgb8.heic heic-rgb8 8
heif-enc -q 70 "$src/rgba8.png" -o heic-rgba8.heic >/dev/null
heif_ref heic-rgba8.heic heic-rgba8 8
heif-enc -q 80 -b 10 "$src/rgb16.png" -o heic-rgb10.heic >/dev/null
heif_ref heic-rgb10.heic heic-rgb10 10
ls -l "$out"

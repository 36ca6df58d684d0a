#!/usr/bin/env bash
# Makes tests/data/webp-heif-metadata: a HEIC photo carrying a colour profile and an EXIF record,
# made by heif-enc (libheif-examples) from a JPEG that holds them, with the profile and the
# record beside it as the bytes a reader must give back. ImageMagick's convert makes the JPEG's
# pixels; the profile (a display profile of made-up tag data) and the record (Make and
# orientation 1) are written here. Run once; the results are committed, so tests need none of
# these tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/data/webp-heif-metadata
IM=${IM:-/usr/bin/convert-im6.q16}
[ -x "$IM" ] || IM=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
"$IM" -size 16x12 gradient:'#ff2000-#0040ff' -quality 95 -strip "$work/plain.jpg"
/usr/bin/python3 - "$work" "$out" <<'EOF'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
# A profile of 1000 bytes: header, one "desc" tag over pseudo-random data.
size = 1000
p = bytearray(size)
struct.pack_into('>I', p, 0, size)
p[4:8] = b'tarn'
struct.pack_into('>I', p, 8, 0x04300000)
p[12:16], p[16:20], p[20:24], p[36:40] = b'mntr', b'RGB ', b'XYZ ', b'acsp'
struct.pack_into('>III', p, 68, 0xF6D6, 0x10000, 0xD32D)
struct.pack_into('>I', p, 128, 1)
p[132:136] = b'desc'
struct.pack_into('>II', p, 136, 144, size - 144)
state = (5 * 2654435761 + 1) & 0xFFFFFFFF
for i in range(144, size):
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    p[i] = (state >> 16) & 0xFF
profile = bytes(p)
# A little-endian EXIF record: one directory, Make and orientation 1.
make = b'Tarn camera\0'
tiff = b'II*\0' + struct.pack('<IH', 8, 2)
tiff += struct.pack('<HHII', 271, 2, len(make), 8 + 2 + 2 * 12 + 4)
tiff += struct.pack('<HHIHH', 274, 3, 1, 1, 0) + struct.pack('<I', 0) + make
open(out + '/profile.icc', 'wb').write(profile)
open(out + '/exif.tiff', 'wb').write(tiff)
jpeg = open(work + '/plain.jpg', 'rb').read()
segment = lambda marker, data: bytes([0xFF, marker]) + struct.pack('>H', len(data) + 2) + data
open(work + '/source.jpg', 'wb').write(
    jpeg[:2] + segment(0xE1, b'Exif\0\0' + tiff) +
    segment(0xE2, b'ICC_PROFILE\0\x01\x01' + profile) + jpeg[2:])
EOF
heif-enc -q 70 "$work/source.jpg" -o "$out/heic-profile-exif.heic" >/dev/null
ls -l "$out"

"""One whole job with OpenCV, as a program would run it: read the file, scale or rotate, write.

    python3 bench/whole_jobs_opencv.py scale FACTOR IN OUT
    python3 bench/whole_jobs_opencv.py rotate DEGREES IN OUT
    python3 bench/whole_jobs_opencv.py start

Scaling takes INTER_AREA (the area average, as TarnUtil computes), rotation the bilinear
warp onto a canvas that holds the whole turned image. JPEG is written at quality 92 (OpenCV 4.6
cannot turn off chroma subsampling); PNG with OpenCV's own default settings. "start" only
loads the modules: the interpreter's start, measured on its own.
"""
import math
import sys

import cv2
import numpy  # noqa: F401  (loaded by cv2 as well; part of the start either way)


def main():
    if sys.argv[1] == "start":
        return
    job, value, source, target = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    image = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    if image is None:
        sys.exit("cannot read " + source)
    if job == "scale":
        out = cv2.resize(image, None, fx=value, fy=value, interpolation=cv2.INTER_AREA)
    else:
        h, w = image.shape[:2]
        turn = cv2.getRotationMatrix2D((w / 2, h / 2), value, 1.0)
        c, s = abs(math.cos(math.radians(value))), abs(math.sin(math.radians(value)))
        nw, nh = int(math.ceil(w * c + h * s)), int(math.ceil(w * s + h * c))
        turn[0, 2] += nw / 2 - w / 2
        turn[1, 2] += nh / 2 - h / 2
        out = cv2.warpAffine(image, turn, (nw, nh), flags=cv2.INTER_LINEAR)
    params = [cv2.IMWRITE_JPEG_QUALITY, 92] if target.lower().endswith((".jpg", ".jpeg")) else []
    if not cv2.imwrite(target, out, params):
        sys.exit("cannot write " + target)


if __name__ == "__main__":
    main()

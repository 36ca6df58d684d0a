"""Times TarnUtil's operations on every layout beside OpenCV's on the same arrays, in one run.

Called by compare_layouts.sh, which installs OpenCV and builds the Python module first. Each
job runs on a 4000 x 3000 array of each layout (grey, RGB and RGBA at 8 bits, RGB and RGBA at
16 bits) through the module (tarnutil.scale, rotate, shift: the same code the batch command
runs, all cores, transparent background for the layouts with alpha) and through OpenCV
(cv2.resize with INTER_AREA, cv2.warpAffine with INTER_LINEAR, which does less work than an
exact area average). Medians of the wall-clock time over the repeats (after one untimed run)
are printed, with two ratios: TarnUtil's time per pixel against its own 8-bit RGB time (the
layout's cost), and TarnUtil against OpenCV on the same array.

Two more lines follow: the module's scale 0.5 of an 8-bit RGB array against the C++ call on the
same pixels (tarnutil_time_ops, which writes a new result each time as the module does: the
binding's overhead), and two rotations run from two Python threads at once against one alone
(each on one core: the module lets go of the interpreter while it computes).
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import threading
import time

import cv2
import numpy as np
import tarnutil

WIDTH, HEIGHT = 4000, 3000

LAYOUTS = [
    ("RGB8", 3, np.uint8),
    ("G8", 1, np.uint8),
    ("RGBA8", 4, np.uint8),
    ("RGB16", 3, np.uint16),
    ("RGBA16", 4, np.uint16),
]


def make_image(channels, dtype):
    """Smooth gradients with fine detail and, for alpha, a soft transparent edge (fixed seed)."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    rng = np.random.default_rng(7)
    top = np.iinfo(dtype).max
    planes = []
    for c in range(channels):
        base = (np.sin(x / (300 + 40 * c)) + np.cos(y / (200 + 30 * c))) * 0.25 + 0.5
        planes.append(base * 0.9 + rng.random((HEIGHT, WIDTH)) * 0.1)
    if channels in (2, 4):
        edge = np.clip(np.minimum(x, WIDTH - x) / 400.0, 0, 1)
        planes[-1] = edge
    img = np.stack(planes, axis=2) if channels > 1 else planes[0]
    return np.ascontiguousarray(np.round(img * top).astype(dtype))


def jobs():
    def rotation_matrix(angle):
        return cv2.getRotationMatrix2D((WIDTH / 2, HEIGHT / 2), -angle, 1.0)

    def warp(m, size):
        return lambda img: cv2.warpAffine(img, m, size, flags=cv2.INTER_LINEAR,
                                          borderMode=cv2.BORDER_CONSTANT, borderValue=0)

    def background(img):
        return None  # the module's default: transparent with alpha, black without

    return [
        ("scale 0.5", lambda img: tarnutil.scale(img, sx=0.5),
         lambda img: cv2.resize(img, (2000, 1500), interpolation=cv2.INTER_AREA)),
        ("scale 0.3", lambda img: tarnutil.scale(img, sx=0.3),
         lambda img: cv2.resize(img, (1200, 900), interpolation=cv2.INTER_AREA)),
        ("scale 1.7", lambda img: tarnutil.scale(img, sx=1.7),
         lambda img: cv2.resize(img, (6800, 5100), interpolation=cv2.INTER_AREA)),
        ("rotate 30", lambda img: tarnutil.rotate(img, angle=30, background=background(img)),
         warp(rotation_matrix(30), (5000, 4599))),
        ("shift (0.5, 0.25)", lambda img: tarnutil.shift(img, dx=0.5, dy=0.25),
         warp(np.float64([[1, 0, 0.5], [0, 1, 0.25]]), (WIDTH, HEIGHT))),
    ]


def median_time(call, img, repeats):
    call(img)
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call(img)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--jobs", default="", help="job labels to run, separated by semicolons")
    parser.add_argument("--time-ops", default="build/bin/tarnutil_time_ops",
                        help="the C++ timing program, for the binding's overhead")
    args = parser.parse_args()
    images = {name: make_image(channels, dtype) for name, channels, dtype in LAYOUTS}
    wanted = [j.strip() for j in args.jobs.split(";") if j.strip()]
    print(f"{WIDTH} x {HEIGHT}, medians of {args.repeats}, all cores; OpenCV {cv2.__version__}")
    print(f"{'job':<18} {'layout':<7} {'TarnUtil ms':>11} {'OpenCV ms':>10} "
          f"{'ours/OpenCV':>11} {'ours/RGB8':>9}")
    for label, ours, theirs in jobs():
        if wanted and label not in wanted:
            continue
        rgb8 = None
        for name, _, _ in LAYOUTS:
            img = images[name]
            t_ours = median_time(ours, img, args.repeats)
            t_cv = median_time(theirs, img, args.repeats)
            if rgb8 is None:
                rgb8 = t_ours
            print(f"{label:<18} {name:<7} {t_ours * 1000:>11.1f} {t_cv * 1000:>10.1f} "
                  f"{t_ours / t_cv:>10.2f}x {t_ours / rgb8:>8.2f}x", flush=True)
    binding_overhead(images["RGB8"], args)
    two_threads(images["RGB8"], args.repeats)


def binding_overhead(img, args):
    """The module's scale 0.5 against the C++ call on the same pixels, medians of both."""
    if not os.path.exists(args.time_ops):
        print(f"(no {args.time_ops}: binding overhead not measured)")
        return
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "image.bmp")
        tarnutil.save(path, img)
        loaded = tarnutil.load(path)
        ours = median_time(lambda i: tarnutil.scale(i, sx=0.5), loaded, args.repeats)
        out = subprocess.run([args.time_ops, path, "0", str(args.repeats), "fresh", "scale",
                              "0.5", "0.5"], check=True, capture_output=True, text=True).stdout
        cpp = float(out.split()[-3]) / 1000
    print(f"binding: module scale 0.5 {ours * 1000:.2f} ms, C++ call {cpp * 1000:.2f} ms, "
          f"overhead {100 * (ours / cpp - 1):+.1f} %")


def two_threads(img, repeats):
    """Two rotations from two Python threads at once, each on one core, against one alone."""
    def one():
        tarnutil.rotate(img, angle=30, threads=1)

    def both():
        workers = [threading.Thread(target=one) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    alone = median_time(lambda _: one(), None, repeats)
    together = median_time(lambda _: both(), None, repeats)
    print(f"threads: one rotation {alone * 1000:.0f} ms, two at once from two Python threads "
          f"{together * 1000:.0f} ms ({together / alone:.2f}x)")


if __name__ == "__main__":
    main()

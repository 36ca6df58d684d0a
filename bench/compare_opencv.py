"""Times TarnUtil's operations and OpenCV's on the same 4000 x 3000 image, in one run.

Called by compare_opencv.sh, which installs OpenCV and builds the timing program first.
Both sides are timed in process around the call: OpenCV here, TarnUtil by
tarnutil_time_ops. Each job runs several times (after one untimed run) on one thread and on
all cores, first with each call writing a new result image (as a program's call does, so the
result's memory is part of the time), then with every call writing into the same image (the
computation alone). The medians of the wall-clock time and of the process's processor time
(all threads together) are printed with their ratios, and the share of TarnUtil's output
pixels that its fast route recomputed on the reference route. On a busy machine the
processor-time ratio is the steadier figure.

Scaling by 0.5 reads every source byte once and writes a quarter as many, so its speed is
bounded by the memory's: last, its time (result image reused) is set against a copy of the
same source into a buffer (memcpy, on one thread and split over all cores), the two timed in
turn, as bytes moved per second and as the ratio of the two rates.
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import tempfile
import time

import cv2
import numpy as np

WIDTH, HEIGHT = 4000, 3000

# (label, tarnutil_time_ops arguments, OpenCV call on an image and a result image or None,
# OpenCV's method)
def jobs():
    def area(w, h):
        def call(img, out):
            if out is None:
                return cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
            return cv2.resize(img, (w, h), dst=out, interpolation=cv2.INTER_AREA)
        return call

    def shift(dx, dy):
        m = np.float64([[1, 0, dx], [0, 1, dy]])

        def call(img, out):
            args = dict(flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
            if out is None:
                return cv2.warpAffine(img, m, (WIDTH, HEIGHT), **args)
            return cv2.warpAffine(img, m, (WIDTH, HEIGHT), dst=out, **args)
        return call

    # Output sizes as TarnUtil rounds them: 2000 x 1500, 1200 x 900, 6800 x 5100.
    return [
        ("scale 0.5", ["scale", "0.5", "0.5"], area(2000, 1500), "INTER_AREA"),
        ("scale 0.3", ["scale", "0.3", "0.3"], area(1200, 900), "INTER_AREA"),
        ("scale 1.7", ["scale", "1.7", "1.7"], area(6800, 5100), "INTER_AREA"),
        ("shift (0.5, 0.25)", ["shift", "0.5", "0.25"], shift(0.5, 0.25),
         "bilinear warpAffine"),
    ]


def photo_image():
    """Smooth gradients with fine detail, the kind of picture users scale (fixed seed)."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    rng = np.random.default_rng(7)
    noise = rng.integers(0, 24, size=(HEIGHT, WIDTH, 3))
    b = 127 + 100 * np.sin(x / 311.0) * np.cos(y / 197.0)
    g = 127 + 100 * np.sin((x + y) / 523.0)
    r = 127 + 100 * np.cos(x / 97.0 + y / 1300.0)
    img = np.stack([b, g, r], axis=2) + noise - 12
    return np.clip(img, 0, 255).astype(np.uint8)


def time_opencv(call, img, threads, repeats, reuse):
    """Medians of (wall ms, process cpu ms)."""
    cv2.setNumThreads(threads)
    out = call(img, None)  # warm-up, and the reused result
    if not reuse:
        out = None
    wall, cpu = [], []
    for _ in range(repeats):
        start, cpu_start = time.perf_counter(), time.process_time()
        call(img, out)
        cpu.append((time.process_time() - cpu_start) * 1000)
        wall.append((time.perf_counter() - start) * 1000)
    return statistics.median(wall), statistics.median(cpu)


def time_tarnutil(timer, args, source, threads, repeats, reuse):
    """Medians of (wall ms, process cpu ms) and the share of recomputed pixels."""
    mode = "reuse" if reuse else "fresh"
    out = subprocess.run([timer, source, str(threads), str(repeats), mode, *args],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2]) if len(out) > 2 else float("nan")


def time_copy(img, threads, repeats):
    """Medians of (wall ms, process cpu ms) of copying img into a buffer of its size, split by
    rows over threads (numpy copies without holding the interpreter's lock)."""
    out = np.empty_like(img)
    parts = np.array_split(np.arange(img.shape[0]), threads)
    slices = [slice(int(p[0]), int(p[-1]) + 1) for p in parts if len(p)]

    def copy(rows):
        np.copyto(out[rows], img[rows])

    wall, cpu = [], []
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for i in range(repeats + 1):
            start, cpu_start = time.perf_counter(), time.process_time()
            list(pool.map(copy, slices))
            if i > 0:  # the first run touches the buffer's pages
                cpu.append((time.process_time() - cpu_start) * 1000)
                wall.append((time.perf_counter() - start) * 1000)
    return statistics.median(wall), statistics.median(cpu)


def print_bytes_moved(img, timer, source, repeats, rounds=3):
    """Scale 0.5 against memcpy of its source, each timed in turn `rounds` times (so that both
    see the same machine), medians of the rounds' medians. The rates are bytes moved per
    second of wall-clock time; the cpu ratio (processor time of all threads) is the steadier
    figure on a busy machine."""
    pixel = img.shape[2]
    read = img.size
    written = (img.shape[0] // 2) * (img.shape[1] // 2) * pixel
    moved = read + written
    print(f"\nscale 0.5 against copying its source (result image reused): per output pixel "
          f"{4 * pixel} bytes read + {pixel} written, {moved / 1e6:.1f} MB per run; "
          f"memcpy of the source reads and writes {read / 1e6:.1f} MB each, "
          f"{2 * read / 1e6:.1f} MB per run")
    print("| threads | TarnUtil scale 0.5 wall (cpu) | memcpy of the source wall (cpu) |"
          " ratio wall | ratio cpu | bytes moved per second, TarnUtil / memcpy |")
    print("|---|---|---|---|---|---|")
    for threads, name in ((1, "one"), (0, "all cores")):
        cores = threads if threads > 0 else os.cpu_count()
        ours_runs, copy_runs = [], []
        for _ in range(rounds):
            ours_runs.append(time_tarnutil(timer, ["scale", "0.5", "0.5"], source, threads,
                                           repeats, True)[:2])
            copy_runs.append(time_copy(img, cores, repeats))
        ours = [statistics.median(run[k] for run in ours_runs) for k in (0, 1)]
        copy = [statistics.median(run[k] for run in copy_runs) for k in (0, 1)]
        ours_rate = moved / ours[0] / 1e6  # GB/s
        copy_rate = 2 * read / copy[0] / 1e6
        print(f"| {name} | {ours[0]:.2f} ms ({ours[1]:.2f}), {ours_rate:.1f} GB/s | "
              f"{copy[0]:.2f} ms ({copy[1]:.2f}), {copy_rate:.1f} GB/s | "
              f"{ours[0] / copy[0]:.2f} x | {ours[1] / copy[1]:.2f} x | "
              f"{ours_rate / copy_rate:.2f} |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("timer", help="path of tarnutil_time_ops")
    parser.add_argument("--repeats", type=int, default=5)
    options = parser.parse_args()

    img = photo_image()
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "photo.bmp")
        cv2.imwrite(source, img)
        print(f"{WIDTH} x {HEIGHT} image, median of {options.repeats} runs each, "
              f"OpenCV {cv2.__version__}, {os.cpu_count()} cores")
        for reuse, threads, name in ((False, 1, "one thread, new result image"),
                                     (False, 0, "all cores, new result image"),
                                     (True, 1, "one thread, result image reused"),
                                     (True, 0, "all cores, result image reused")):
            cores = threads if threads > 0 else os.cpu_count()
            print(f"\n{name}:")
            print("| job | TarnUtil wall (cpu) | OpenCV wall (cpu), same job | ratio wall |"
                  " ratio cpu | recomputed |")
            print("|---|---|---|---|---|---|")
            for label, args, call, method in jobs():
                ours = time_tarnutil(options.timer, args, source, threads, options.repeats,
                                     reuse)
                theirs = time_opencv(call, img, cores, options.repeats, reuse)
                print(f"| {label} | {ours[0]:.1f} ms ({ours[1]:.1f}) | {theirs[0]:.2f} ms "
                      f"({theirs[1]:.2f}) {method} | {ours[0] / theirs[0]:.2f} x | "
                      f"{ours[1] / theirs[1]:.2f} x | {100 * ours[2]:.1f} % |", flush=True)
        print_bytes_moved(img, options.timer, source, options.repeats)


if __name__ == "__main__":
    main()

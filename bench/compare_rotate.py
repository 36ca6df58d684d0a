#!/usr/bin/python3
"""Times TarnUtil's rotation beside OpenCV's bilinear warpAffine in one run and prints ratios.

A 4000 x 3000 image of random bytes is turned clockwise by 30, 45 and 89 degrees about its
middle, on all cores and on one thread. TarnUtil is timed by its benchmark program
(BM_RotateImage, the same image and the same frame); OpenCV turns a random image of the same
size into the same expanded frame (the smallest integer rectangle holding the turned image)
with bilinear interpolation. Each figure is the median of several repetitions, and both
sides run alternately in the same invocation, so that the ratios compare like with like on a
shared machine.

Usage: bench/compare_rotate.py [--bench build/bin/tarnutil_bench] [--repetitions 5]

Debian's python3-opencv is installed first when it is missing (root or sudo needed).
"""
import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

WIDTH, HEIGHT = 4000, 3000
ANGLES = (30, 45, 89)


SYSTEM_PYTHON = "/usr/bin/python3"


def has_opencv(python):
    return subprocess.run([python, "-c", "import cv2, numpy"], capture_output=True).returncode == 0


def ensure_opencv():
    """Makes OpenCV importable: installs Debian's package when the system's Python lacks it,
    and continues under the system's Python when another interpreter runs this script."""
    if has_opencv(sys.executable):
        return
    if not has_opencv(SYSTEM_PYTHON):
        print("compare_rotate: installing Debian's python3-opencv", file=sys.stderr)
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(sudo + ["apt-get", "update", "-q"], check=True, env=env)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends",
                               "python3-opencv"], check=True, env=env)
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    if not has_opencv(sys.executable):
        sys.exit("compare_rotate: OpenCV for Python is not available")


def expanded_frame(angle):
    """The frame of the turned image: its left and top edges and its size."""
    a = math.radians(angle)
    cx, cy = WIDTH / 2, HEIGHT / 2
    xs, ys = [], []
    for x, y in ((0, 0), (WIDTH, 0), (WIDTH, HEIGHT), (0, HEIGHT)):
        dx, dy = x - cx, y - cy
        # Clockwise on screen (y downward).
        xs.append(cx + dx * math.cos(a) - dy * math.sin(a))
        ys.append(cy + dx * math.sin(a) + dy * math.cos(a))
    left, top = math.floor(min(xs) + 1e-9), math.floor(min(ys) + 1e-9)
    right, bottom = math.ceil(max(xs) - 1e-9), math.ceil(max(ys) - 1e-9)
    return left, top, right - left, bottom - top


def time_opencv(image, angle, threads, repetitions):
    import cv2
    import numpy as np
    cv2.setNumThreads(threads)
    left, top, w, h = expanded_frame(angle)
    a = math.radians(angle)
    cx, cy = WIDTH / 2, HEIGHT / 2
    # Output pixel (u, v) shows source point M (u, v) with the frame's offset folded in;
    # warpAffine takes the forward map and inverts it.
    c, s = math.cos(a), math.sin(a)
    forward = np.array([[c, -s, cx - c * cx + s * cy - left],
                        [s, c, cy - s * cx - c * cy - top]], dtype=np.float64)
    times, cpu = [], []
    for _ in range(repetitions):
        start, start_cpu = time.perf_counter(), time.process_time()
        out = cv2.warpAffine(image, forward, (w, h), flags=cv2.INTER_LINEAR,
                             borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0))
        times.append((time.perf_counter() - start) * 1000)
        cpu.append((time.process_time() - start_cpu) * 1000)
    assert out.shape == (h, w, 3)
    return statistics.median(times), statistics.median(cpu)


def time_tarnutil(bench, angle, threads, repetitions):
    pattern = f"BM_RotateImage/centi_deg:{angle * 100}/cx2:{WIDTH}/cy2:{HEIGHT}/threads:{threads}/route:0/"
    result = subprocess.run(
        [bench, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repetitions}",
         "--benchmark_min_time=0.01", "--benchmark_format=json"],
        check=True, capture_output=True, text=True)
    runs = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit(f"compare_rotate: no benchmark matched {pattern}")
    return (statistics.median(b["real_time"] for b in runs),
            statistics.median(b["cpu_time"] for b in runs),
            statistics.median(b.get("recomputed_share", 0) for b in runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bin", "tarnutil_bench"))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    if not shutil.which(args.bench) and not os.access(args.bench, os.X_OK):
        sys.exit(f"compare_rotate: no benchmark program at {args.bench}; build the tarnutil_bench target")
    ensure_opencv()
    import numpy as np
    image = np.random.default_rng(1).integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)
    cores = os.cpu_count() or 1
    print(f"Rotation of {WIDTH} x {HEIGHT} about the middle, medians of {args.repetitions} runs "
          f"({cores} cores)")
    # Wall-clock times, and on one thread also the CPU times, which a busy machine disturbs
    # less (with several threads the benchmark counts only its main thread's CPU time).
    print(f"{'angle':>6} {'threads':>8} {'TarnUtil ms':>12} {'OpenCV ms':>10} {'ratio':>7} "
          f"{'CPU ratio':>10} {'recomputed':>10}")
    for threads_label, tarn_threads, cv_threads in (("all", 0, cores), ("1", 1, 1)):
        for angle in ANGLES:
            cv_ms, cv_cpu = time_opencv(image, angle, cv_threads, args.repetitions)
            tarn_ms, tarn_cpu, recomputed = time_tarnutil(args.bench, angle, tarn_threads,
                                                        args.repetitions)
            cpu_ratio = f"{tarn_cpu / cv_cpu:>9.2f}x" if tarn_threads == 1 else f"{'':>10}"
            print(f"{angle:>6} {threads_label:>8} {tarn_ms:>12.1f} {cv_ms:>10.1f} "
                  f"{tarn_ms / cv_ms:>6.2f}x {cpu_ratio} {recomputed:>10.2e}")


if __name__ == "__main__":
    main()

"""Thread counts per call, and calls from several Python threads at once."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tarnutil
from conftest import random_image

CALLS = [
    lambda img, **kw: tarnutil.scale(img, sx=0.37, sy=0.81, **kw),
    lambda img, **kw: tarnutil.rotate(img, angle=30, **kw),
    lambda img, **kw: tarnutil.shift(img, dx=0.3, dy=-0.6, **kw),
    lambda img, **kw: tarnutil.transform(img, scale=1.3, angle=-17, shift=(0.5, 0.25), **kw),
]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("call", CALLS)
def test_one_thread_gives_what_all_cores_give(dtype, call):
    img = random_image(150, 170, (3,), dtype, seed=20)
    expected = call(img)
    for threads in (1, 2, 3):
        np.testing.assert_array_equal(call(img, threads=threads), expected)


def test_concurrent_calls_give_the_sequential_results():
    images = [random_image(120, 90 + 7 * i, (3,), np.uint8, seed=30 + i) for i in range(4)]
    jobs = [(call, img, threads) for call in CALLS for img in images for threads in (None, 1, 2)]
    expected = [call(img) for call, img, _ in jobs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda job: job[0](job[1], threads=job[2]), jobs))
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)

"""Pixel values against independent computations, channel order, and alpha=False."""

import numpy as np
import pytest

import tarnutil
from conftest import DTYPES, random_image


def round_half_up(numerator, denominator):
    """numerator / denominator rounded half up, in integers."""
    return (2 * numerator + denominator) // (2 * denominator)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("extra", [(), (1,), (3,)])
def test_halving_averages_each_two_by_two_block(dtype, extra):
    img = random_image(6, 8, extra, dtype, seed=4)
    blocks = img.astype(np.int64).reshape((3, 2, 4, 2) + extra).sum(axis=(1, 3))
    expected = round_half_up(blocks, 4).astype(dtype)
    np.testing.assert_array_equal(tarnutil.scale(img, sx=0.5), expected)


@pytest.mark.parametrize("dtype", DTYPES)
def test_halving_averages_alpha_premultiplied(dtype):
    top = np.iinfo(dtype).max
    img = np.array(
        [[[10, 20, 30, top], [200, 100, 50, top // 3]], [[0, 0, 0, 0], [90, 80, 70, top // 2]]],
        dtype,
    )
    out = tarnutil.scale(img, sx=0.5)
    values = img.reshape(4, 4).astype(np.int64)
    alpha = values[:, 3].sum()
    expected = [round_half_up((values[:, k] * values[:, 3]).sum(), alpha) for k in range(3)]
    expected.append(round_half_up(alpha, 4))
    np.testing.assert_array_equal(out, np.array([[expected]], dtype))


@pytest.mark.parametrize("dtype", DTYPES)
def test_half_pixel_shift_averages_neighbours_with_the_background(dtype):
    img = random_image(3, 5, (3,), dtype, seed=6)
    background = (1, 2, 3) if dtype == np.uint8 else (257, 514, 771)
    out = tarnutil.shift(img, dx=0.5, background=background)
    left = np.concatenate([np.tile(np.array(background, np.int64), (3, 1, 1)), img[:, :-1]], 1)
    expected = round_half_up(img.astype(np.int64) + left, 2).astype(dtype)
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("extra", [(), (2,), (3,), (4,)])
def test_quarter_turn_moves_pixels_whole(dtype, extra):
    img = random_image(3, 5, extra, dtype, seed=7)
    # Clockwise: the top row becomes the right column.
    np.testing.assert_array_equal(tarnutil.rotate(img, angle=90), np.rot90(img, k=-1))
    np.testing.assert_array_equal(tarnutil.rotate(img, angle=-90), np.rot90(img, k=1))
    np.testing.assert_array_equal(
        tarnutil.rotate(img, angle=90, counter_clockwise=True), np.rot90(img, k=1)
    )


@pytest.mark.parametrize("dtype", DTYPES)
def test_whole_pixel_shift_fills_with_the_background_in_channel_order(dtype):
    img = random_image(4, 6, (3,), dtype, seed=8)
    background = (5, 6, 7) if dtype == np.uint8 else (5 * 257, 6 * 257, 7 * 257)
    out = tarnutil.shift(img, dx=2, dy=-1, background=background)
    np.testing.assert_array_equal(out[:-1, 2:], img[1:, :-2])
    assert (out[-1] == background).all() and (out[:, :2] == background).all()


CHANNEL_RUNS = [
    ("scale", lambda img, **kw: tarnutil.scale(img, sx=0.7, sy=1.3, **kw)),
    ("rotate", lambda img, **kw: tarnutil.rotate(img, angle=33, **kw)),
    ("shift", lambda img, **kw: tarnutil.shift(img, dx=-0.75, dy=0.25, **kw)),
    ("transform", lambda img, **kw: tarnutil.transform(img, scale=0.6, angle=20, shift=0.5, **kw)),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name, run", CHANNEL_RUNS, ids=[n for n, _ in CHANNEL_RUNS])
def test_colour_channel_order_is_the_callers(dtype, name, run):
    # BGR in, BGR out: the reversed array with the reversed background gives the reversed result.
    img = random_image(11, 13, (3,), dtype, seed=9)
    background = (10, 20, 30) if dtype == np.uint8 else (257, 514, 65535)
    out = run(img, background=background)
    reversed_out = run(img[..., ::-1], background=background[::-1])
    np.testing.assert_array_equal(reversed_out, out[..., ::-1])
    if name == "rotate":
        # The frame's corner lies outside the turned picture: the background, in channel order.
        assert tuple(out[0, 0]) == background


@pytest.mark.parametrize("channels, dtype", [(2, np.uint16), (3, np.uint8), (4, np.uint8), (4, np.uint16)])
@pytest.mark.parametrize("name, run", CHANNEL_RUNS, ids=[n for n, _ in CHANNEL_RUNS])
def test_alpha_false_runs_every_channel_as_grey(channels, dtype, name, run):
    img = random_image(9, 12, (channels,), dtype, seed=10)
    step = 1 if dtype == np.uint8 else 257
    background = tuple(step * (40 * k + 3) for k in range(channels))
    out = run(img, alpha=False, background=background)
    grey = [run(img[..., k], background=(background[k],)) for k in range(channels)]
    np.testing.assert_array_equal(out, np.stack(grey, axis=-1))
    assert out.dtype == img.dtype and out.shape[2] == channels


def test_alpha_false_default_background_is_zero():
    img = random_image(5, 6, (4,), np.uint8, seed=11)
    out = tarnutil.shift(img, dx=1, alpha=False)
    assert (out[:, 0] == 0).all()
    np.testing.assert_array_equal(out[:, 1:], img[:, :-1])

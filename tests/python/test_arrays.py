"""Arrays in and out: layouts, dtypes, shapes, strides and the errors for anything else."""

import numpy as np
import pytest

import tarnutil
from conftest import LAYOUTS, layout_id, random_image

# Each operation with parameters that change the image, and the shape it gives a 6 x 8 input.
OPERATIONS = [
    ("scale", lambda img, **kw: tarnutil.scale(img, sx=0.5, **kw), (3, 4)),
    ("scale_xy", lambda img, **kw: tarnutil.scale(img, sx=1.5, sy=0.5, **kw), (3, 12)),
    ("rotate", lambda img, **kw: tarnutil.rotate(img, angle=90, **kw), (8, 6)),
    ("rotate_30", lambda img, **kw: tarnutil.rotate(img, angle=30, centre=(2, 3.5), **kw), None),
    ("shift", lambda img, **kw: tarnutil.shift(img, dx=0.5, dy=-1.25, **kw), (6, 8)),
    (
        "transform",
        lambda img, **kw: tarnutil.transform(img, scale=0.5, angle=180, shift=(0.5, 0), **kw),
        (3, 4),
    ),
]
OPERATION_IDS = [name for name, _, _ in OPERATIONS]


@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
@pytest.mark.parametrize("name, run, size", OPERATIONS, ids=OPERATION_IDS)
def test_result_keeps_dtype_dimensions_and_channels(layout, name, run, size):
    extra, dtype = layout
    img = random_image(6, 8, extra, dtype)
    out = run(img)
    assert out.dtype == img.dtype
    assert out.ndim == img.ndim
    assert out.shape[2:] == img.shape[2:]
    if size is not None:
        assert out.shape[:2] == size
    assert out.flags.c_contiguous and out.flags.writeable
    assert not np.shares_memory(out, img)
    out[...] = 7
    assert (out == 7).all() and not (img == 7).all()


# (input channels, background, result channels) as the value map gives them: alpha exactly when
# the background is not opaque, colour when a grey image gets a colour background.
CHANNEL_CASES = [
    (1, None, 1),
    (1, (7,), 1),
    (1, (7, 0), 2),
    (1, (7, 8, 9), 3),
    (2, None, 2),
    (2, (7,), 1),
    (2, (7, 128), 2),
    (2, (1, 2, 3, 255), 3),
    (3, None, 3),
    (3, (1, 2, 3), 3),
    (3, (0, 0, 0, 0), 4),
    (4, None, 4),
    (4, (1, 2, 3), 3),
    (4, (1, 2, 3, 40), 4),
]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("channels, background, result", CHANNEL_CASES)
def test_background_decides_the_result_channels(dtype, channels, background, result):
    img = random_image(5, 7, (channels,), dtype)
    if background is not None and dtype == np.uint16:
        background = tuple(v * 257 for v in background)
    out = tarnutil.rotate(img, angle=30, background=background)
    assert out.dtype == img.dtype
    assert out.shape[2] == result


@pytest.mark.parametrize("background", [(10, 20, 30), (0, 0), (5, 5, 5, 0)])
def test_flat_grey_refuses_a_background_that_adds_channels(background):
    img = random_image(5, 7, (), np.uint8)
    with pytest.raises(ValueError, match=r"\(H, W, 1\)"):
        tarnutil.rotate(img, angle=30, background=background)
    # The same picture with a channel axis takes it.
    assert tarnutil.rotate(img[..., None], angle=30, background=background).ndim == 3


@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_unchanged_image_comes_back_as_a_copy(layout):
    extra, dtype = layout
    img = random_image(4, 5, extra, dtype)
    for out in (
        tarnutil.scale(img, sx=1),
        tarnutil.rotate(img, angle=360),
        tarnutil.shift(img, dx=0),
        tarnutil.transform(img),
    ):
        np.testing.assert_array_equal(out, img)
        assert not np.shares_memory(out, img)


VIEWS = [
    ("mirrored", lambda a: a[:, ::-1]),
    ("upside_down", lambda a: a[::-1]),
    ("crop", lambda a: a[2:-3, 1:-4]),
    ("every_other", lambda a: a[::2, ::3]),
    ("transposed", lambda a: a.swapaxes(0, 1)),
    ("channels_reversed", lambda a: a[..., ::-1]),
    ("channel_taken", lambda a: a[..., 1]),
    ("fortran", lambda a: np.asfortranarray(a)),
]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("view", [v for _, v in VIEWS], ids=[n for n, _ in VIEWS])
@pytest.mark.parametrize("name, run, size", OPERATIONS, ids=OPERATION_IDS)
def test_views_give_what_their_contiguous_copies_give(dtype, view, name, run, size):
    img = random_image(17, 23, (3,), dtype)
    seen = view(img)
    np.testing.assert_array_equal(run(seen), run(np.ascontiguousarray(seen)))


def test_misaligned_uint16_view():
    raw = np.zeros(2 * 9 * 11 * 3 + 1, np.uint8)
    img = np.ndarray((9, 11, 3), np.uint16, buffer=raw, offset=1)
    img[...] = random_image(9, 11, (3,), np.uint16)
    assert not img.flags.aligned
    np.testing.assert_array_equal(
        tarnutil.shift(img, dx=0.5), tarnutil.shift(np.array(img), dx=0.5)
    )


@pytest.mark.parametrize(
    "img, accepted",
    [
        (np.zeros((4, 5, 3), np.float32), "float32"),
        (np.zeros((4, 5), np.int16), "int16"),
        (np.zeros((4, 5), np.uint32), "uint32"),
        (np.zeros((4, 5), ">u2"), ">u2"),
        (np.zeros((4, 5), bool), "bool"),
    ],
)
def test_other_dtypes_are_refused_by_name(img, accepted):
    with pytest.raises(TypeError) as error:
        tarnutil.scale(img, sx=0.5)
    assert accepted in str(error.value) and "uint8 or uint16" in str(error.value)


@pytest.mark.parametrize("shape", [(4,), (4, 5, 5), (4, 5, 0), (4, 5, 3, 1), (0, 5), (4, 0, 3)])
def test_other_shapes_are_refused_by_name(shape):
    with pytest.raises(ValueError) as error:
        tarnutil.shift(np.zeros(shape, np.uint8), dx=1)
    text = str(error.value)
    assert str(shape) in text
    assert "tarnutil.shift" in text


def test_non_arrays_are_refused():
    with pytest.raises(TypeError, match="numpy array.*list"):
        tarnutil.scale([[1, 2], [3, 4]], sx=0.5)


BAD_ARGUMENTS = [
    (lambda img: tarnutil.scale(img, sx=0), ValueError, "positive"),
    (lambda img: tarnutil.scale(img, sx=-1), ValueError, "positive"),
    (lambda img: tarnutil.scale(img, sx=float("nan")), ValueError, "finite"),
    (lambda img: tarnutil.scale(img, sx="2"), TypeError, "sx must be a number"),
    (lambda img: tarnutil.rotate(img, angle=float("inf")), ValueError, "finite"),
    (lambda img: tarnutil.rotate(img, angle=10, centre=(1,)), TypeError, "centre"),
    (lambda img: tarnutil.shift(img, dx=1, threads=0), ValueError, "threads"),
    (lambda img: tarnutil.shift(img, dx=1, background=(1, 2**70, 3)), ValueError, r"background\[1\]"),
    (lambda img: tarnutil.shift(img, dx=1, background=(1, 2, 256)), ValueError, "0 to 255"),
    (lambda img: tarnutil.shift(img, dx=1, background=(1, 2, -1)), ValueError, "0 to 255"),
    (lambda img: tarnutil.shift(img, dx=1, background=(1, 2, 3, 4, 5)), ValueError, "5 values"),
    (lambda img: tarnutil.shift(img, dx=1, background=(1.5, 2, 3)), TypeError, "whole number"),
    (lambda img: tarnutil.shift(img, dx=1, background="red"), TypeError, "background"),
    (lambda img: tarnutil.shift(img, dx=1, background=(1, 2), alpha=False), ValueError, "one per channel"),
    (lambda img: tarnutil.transform(img, scale=(1, 2, 3)), ValueError, "scale"),
    (lambda img: tarnutil.transform(img, shift=(1, "a")), TypeError, "shift"),
]


@pytest.mark.parametrize("call, error, text", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_with_their_name(call, error, text):
    img = random_image(4, 5, (3,), np.uint8)
    with pytest.raises(error, match=text):
        call(img)


def test_uint16_background_must_be_a_multiple_of_257():
    img = random_image(4, 5, (3,), np.uint16)
    with pytest.raises(ValueError, match=r"background\[1\] is 300.*multiple of 257"):
        tarnutil.shift(img, dx=1, background=(0, 300, 257))
    with pytest.raises(ValueError, match="0 to 65535"):
        tarnutil.shift(img, dx=1, background=(0, 65536, 257))
    out = tarnutil.shift(img, dx=1, background=(257, 514, 65535))
    np.testing.assert_array_equal(out[:, 0], np.tile([257, 514, 65535], (4, 1)))


def test_result_too_large_is_a_value_error():
    img = np.zeros((2, 2, 3), np.uint8)
    with pytest.raises(ValueError, match="too large"):
        tarnutil.scale(img, sx=1e6, sy=1e6)


def test_numbers_are_read_as_their_decimal_text():
    # 0.3 as the decimal, not as the double nearest to it: numpy's float64 and float32 scalars,
    # a Python float and the text the batch command would read all mean the same factor.
    img = random_image(40, 50, (3,), np.uint8)
    expected = tarnutil.scale(img, sx=0.3)
    for value in (np.float64(0.3), np.float32(0.3)):
        np.testing.assert_array_equal(tarnutil.scale(img, sx=value), expected)
    assert tarnutil.scale(img, sx=0.3).shape == (12, 15, 3)

"""load() and save(): formats, layouts kept, and OSError subclasses with the layer's messages."""

import os
import pathlib

import numpy as np
import pytest

import tarnutil
from conftest import LAYOUTS, ROOT, layout_id, random_image


@pytest.mark.parametrize("name", ["a.png", "a.bmp", "a.tif", "a.tiff"])
def test_lossless_formats_give_the_colour_array_back(tmp_path, name):
    img = random_image(13, 17, (3,), np.uint8, seed=50)
    tarnutil.save(tmp_path / name, img)
    back = tarnutil.load(str(tmp_path / name))
    assert back.dtype == np.uint8 and back.flags.c_contiguous
    np.testing.assert_array_equal(back, img)


@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_png_keeps_layout_and_depth(tmp_path, layout):
    extra, dtype = layout
    img = random_image(6, 9, extra, dtype, seed=51)
    tarnutil.save(tmp_path / "a.png", img)
    back = tarnutil.load(tmp_path / "a.png")
    expected = img[..., 0] if extra == (1,) else img
    np.testing.assert_array_equal(back, expected)
    assert back.dtype == img.dtype


def test_format_is_chosen_by_name_over_the_extension(tmp_path):
    img = random_image(8, 8, (3,), np.uint8, seed=52)
    tarnutil.save(tmp_path / "a.dat", img, format="png")
    assert (tmp_path / "a.dat").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    tarnutil.save(tmp_path / "b.png", img, format="jpeg", quality=60)
    assert (tmp_path / "b.png").read_bytes()[:2] == b"\xff\xd8"
    assert tarnutil.load(tmp_path / "b.png").shape == img.shape


def test_jpeg_quality_changes_the_file(tmp_path):
    img = random_image(32, 32, (3,), np.uint8, seed=53)
    tarnutil.save(tmp_path / "low.jpg", img, quality=10)
    tarnutil.save(tmp_path / "high.jpg", img)
    assert (tmp_path / "low.jpg").stat().st_size < (tmp_path / "high.jpg").stat().st_size


def test_sample_file_loads(tmp_path):
    img = tarnutil.load(ROOT / "samples" / "sunset.bmp")
    assert img.dtype == np.uint8 and img.ndim == 3 and img.shape[2] == 3


def test_missing_file_raises_image_file_error(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(tarnutil.ImageFileError) as error:
        tarnutil.load(missing)
    assert isinstance(error.value, OSError)
    assert "missing.png" in str(error.value)


def test_damaged_file_raises_image_file_error(tmp_path):
    path = tmp_path / "cut.png"
    tarnutil.save(path, random_image(20, 20, (3,), np.uint8))
    path.write_bytes(path.read_bytes()[:60])
    with pytest.raises(OSError):
        tarnutil.load(path)


def test_failed_save_leaves_the_existing_file_intact(tmp_path):
    path = tmp_path / "keep.png"
    path.write_bytes(b"old contents")
    img = random_image(4, 4, (3,), np.uint8)
    with pytest.raises(ValueError, match="quality"):
        tarnutil.save(path, img, quality=0)
    with pytest.raises(tarnutil.ImageFileError):
        tarnutil.save(tmp_path / "no" / "such" / "folder.png", img)
    assert path.read_bytes() == b"old contents"
    assert sorted(os.listdir(tmp_path)) == ["keep.png"]


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda d, img: tarnutil.save(d / "a.xyz", img), ValueError, r"\.xyz"),
        (lambda d, img: tarnutil.save(d / "a.png", img, format="gif"), ValueError, "gif"),
        (lambda d, img: tarnutil.save(d / "a.png", img.astype(np.float32)), TypeError, "float32"),
        (lambda d, img: tarnutil.load(42), TypeError, "path"),
        (lambda d, img: tarnutil.save(b"a.png", img), TypeError, "path"),
    ],
)
def test_bad_save_and_load_arguments(tmp_path, call, error, text):
    with pytest.raises(error, match=text):
        call(tmp_path, random_image(4, 4, (3,), np.uint8))


def test_paths_may_be_path_objects(tmp_path):
    img = random_image(5, 5, (3,), np.uint8)
    tarnutil.save(pathlib.PurePath(tmp_path / "p.bmp"), img)
    np.testing.assert_array_equal(tarnutil.load(pathlib.PurePath(tmp_path / "p.bmp")), img)


def read_netpbm(path):
    """A binary PPM (P6) or PGM (P5) reference: (H, W, 3) or (H, W), uint8 or big-endian uint16."""
    data = path.read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    kind, width, height, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    dtype = np.dtype(">u2") if top > 255 else np.dtype(np.uint8)
    shape = (height, width, 3) if kind == b"P6" else (height, width)
    return np.frombuffer(data, dtype, offset=at, count=int(np.prod(shape))).reshape(shape)


FORMATS = ROOT / "tests" / "data" / "formats"
# Files and how they load: the reference's colours in blue, green, red order, as grey when the
# file is grey, and the alpha reference after them when the file has alpha.
LOADED = [
    ("rgb8.png", np.uint8, False, False),
    ("rgb16.png", np.uint16, False, False),
    ("rgba8.png", np.uint8, False, True),
    ("rgba16.png", np.uint16, False, True),
    ("grey8.png", np.uint8, True, False),
    ("grey16.png", np.uint16, True, False),
    ("greyalpha8.png", np.uint8, True, True),
    ("greyalpha16.png", np.uint16, True, True),
    ("tiff-rgb16-lzw.tif", np.uint16, False, False),
    ("tiff-grey16-packbits.tif", np.uint16, True, False),
]


@pytest.mark.parametrize("name, dtype, grey, alpha", LOADED, ids=[n for n, *_ in LOADED])
def test_load_keeps_the_files_layout_and_depth(name, dtype, grey, alpha):
    stem = name.rsplit(".", 1)[0]
    colour = read_netpbm(FORMATS / (stem + ".ppm")).astype(dtype)
    channels = [colour[..., 0]] if grey else [colour[..., 2], colour[..., 1], colour[..., 0]]
    if alpha:
        channels.append(read_netpbm(FORMATS / (stem + ".alpha.pgm")).astype(dtype))
    expected = channels[0] if len(channels) == 1 else np.stack(channels, axis=-1)
    got = tarnutil.load(FORMATS / name)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("name", ["a.bmp", "a.jpg"])
def test_formats_that_hold_less_get_8_bit_colour_or_grey(tmp_path, name):
    img = random_image(6, 7, (4,), np.uint16, seed=54)
    tarnutil.save(tmp_path / name, img)
    back = tarnutil.load(tmp_path / name)
    assert back.dtype == np.uint8 and back.shape == (6, 7, 3)

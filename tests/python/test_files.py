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

"""Shared fixtures of the Python module's tests: the arrays every layout takes, the batch command."""

import os
import pathlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Every array layout the module accepts: the shape after (H, W) and the dtype.
SHAPES = [(), (1,), (2,), (3,), (4,)]
DTYPES = [np.uint8, np.uint16]
LAYOUTS = [(extra, dtype) for dtype in DTYPES for extra in SHAPES]


def layout_id(layout):
    extra, dtype = layout
    return np.dtype(dtype).name + "x" + ("".join(str(c) for c in extra) or "flat")


def random_image(height, width, extra=(3,), dtype=np.uint8, seed=1):
    """Random samples over the dtype's whole range."""
    rng = np.random.default_rng(seed)
    top = np.iinfo(dtype).max
    return rng.integers(0, top + 1, size=(height, width) + tuple(extra), dtype=dtype)


@pytest.fixture(scope="session")
def cli():
    """The batch command the build made (ctest passes its path)."""
    path = pathlib.Path(os.environ.get("TARNUTIL_CLI", ROOT / "build" / "bin" / "tarnutil-cli"))
    assert path.is_file(), f"the batch command is missing: {path}"
    return path

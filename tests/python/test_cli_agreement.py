"""Every result is byte for byte what the batch command writes for the same image and options."""

import subprocess

import numpy as np
import pytest

import tarnutil
from conftest import LAYOUTS, layout_id, random_image

# The batch command's options (its --background apart), and the same as module keywords.
CASES = [
    (["--scale", "0.5"], dict(scale=0.5)),
    (["--scale", "0.3"], dict(scale=0.3)),
    (["--scale", "1.7,0.6"], dict(scale=(1.7, 0.6))),
    (["--angle", "30"], dict(angle=30)),
    (["--angle", "-45", "--centre", "10,5.5"], dict(angle=-45, centre=(10, 5.5))),
    (["--angle", "30", "--ccw"], dict(angle=30, counter_clockwise=True)),
    (["--shift", "0.5,-2.25"], dict(shift=(0.5, -2.25))),
    (["--shift", "3"], dict(shift=3)),
    (
        ["--scale", "0.5", "--angle", "30", "--shift", "0.5,0.25"],
        dict(scale=0.5, angle=30, shift=(0.5, 0.25)),
    ),
]
# The batch command's backgrounds: none given (each input chooses), opaque grey and colour,
# partly transparent, and none.
BACKGROUNDS = [None, "90,90,90", "10,200,30", "255,128,0,100", "none"]


def module_background(text, dtype):
    """--background as the module takes it: in the loaded array's order (blue, green, red,
    alpha), each value at the array's depth."""
    if text is None:
        return None
    if text == "none":
        return (0, 0, 0, 0)
    r, g, b, *a = (int(v) for v in text.split(","))
    step = 257 if dtype == np.uint16 else 1
    return tuple(v * step for v in (b, g, r, *a))


def single_operation(img, options):
    """The same run through scale(), rotate() or shift() when only one stage is asked for."""
    stages = [k for k in ("scale", "angle", "shift") if k in options]
    if len(stages) != 1:
        return None
    background = options.get("background")
    if stages[0] == "scale":
        factor = options["scale"]
        sx, sy = factor if isinstance(factor, tuple) else (factor, factor)
        return tarnutil.scale(img, sx=sx, sy=sy, background=background)
    if stages[0] == "angle":
        return tarnutil.rotate(
            img,
            angle=options["angle"],
            centre=options.get("centre"),
            counter_clockwise=options.get("counter_clockwise", False),
            background=background,
        )
    dx, dy = options["shift"] if isinstance(options["shift"], tuple) else (options["shift"], 0)
    return tarnutil.shift(img, dx=dx, dy=dy, background=background)


@pytest.fixture(scope="module", params=LAYOUTS, ids=layout_id)
def source(request, tmp_path_factory):
    """A PNG file of one layout (PNG holds them all)."""
    extra, dtype = request.param
    path = tmp_path_factory.mktemp("cli") / "source.png"
    tarnutil.save(path, random_image(37, 53, extra, dtype, seed=40))
    return path


@pytest.mark.parametrize("background", BACKGROUNDS, ids=str)
@pytest.mark.parametrize("arguments, options", CASES, ids=[" ".join(a) for a, _ in CASES])
def test_module_writes_what_the_batch_command_writes(
    cli, source, tmp_path, arguments, options, background
):
    output = tmp_path / "out.png"
    given = ["--background", background] if background else []
    command = [str(cli), *arguments, *given, str(source), str(output)]
    subprocess.run(command, check=True, capture_output=True)
    expected = tarnutil.load(output)
    img = tarnutil.load(source)
    if img.ndim == 2 and expected.ndim == 3:
        img = img[..., None]  # a grey image that the background gives colour or alpha
    if img.ndim == 3 and expected.ndim == 2:
        expected = expected[..., None]  # grey + alpha laid over an opaque grey: grey, kept 3-D
    options = dict(options, background=module_background(background, img.dtype))
    np.testing.assert_array_equal(tarnutil.transform(img, **options), expected)
    single = single_operation(img, options)
    if single is not None:
        np.testing.assert_array_equal(single, expected)

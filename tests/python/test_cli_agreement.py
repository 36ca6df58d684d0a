"""Every result is byte for byte what the batch command writes for the same image and options."""

import subprocess

import numpy as np
import pytest

import tarnutil
from conftest import random_image

# The batch command's options, and the same as module keywords. The loaded array holds colour
# as blue, green, red, so the module's background is the command's R,G,B reversed.
CASES = [
    (["--scale", "0.5"], dict(scale=0.5)),
    (["--scale", "0.3"], dict(scale=0.3)),
    (["--scale", "1.7,0.6", "--background", "10,20,30"], dict(scale=(1.7, 0.6), background=(30, 20, 10))),
    (["--angle", "30"], dict(angle=30)),
    (["--angle", "-45", "--centre", "10,5.5", "--background", "255,128,0"], dict(angle=-45, centre=(10, 5.5), background=(0, 128, 255))),
    (["--angle", "30", "--ccw"], dict(angle=30, counter_clockwise=True)),
    (["--shift", "0.5,-2.25"], dict(shift=(0.5, -2.25))),
    (["--shift", "3"], dict(shift=3)),
    (
        ["--scale", "0.5", "--angle", "30", "--shift", "0.5,0.25", "--background", "1,2,3"],
        dict(scale=0.5, angle=30, shift=(0.5, 0.25), background=(3, 2, 1)),
    ),
]


def single_operation(img, options):
    """The same run through scale(), rotate() or shift() when only one stage is asked for."""
    stages = [k for k in ("scale", "angle", "shift") if k in options]
    if len(stages) != 1:
        return None
    background = options.get("background")
    if stages[0] == "scale":
        sx, sy = options["scale"] if isinstance(options["scale"], tuple) else (options["scale"],) * 2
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


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    path = tmp_path_factory.mktemp("cli") / "source.png"
    tarnutil.save(path, random_image(37, 53, (3,), np.uint8, seed=40))
    return path


@pytest.mark.parametrize("arguments, options", CASES, ids=[" ".join(a) for a, _ in CASES])
def test_module_writes_what_the_batch_command_writes(cli, source, tmp_path, arguments, options):
    output = tmp_path / "out.png"
    subprocess.run([str(cli), *arguments, str(source), str(output)], check=True, capture_output=True)
    expected = tarnutil.load(output)
    img = tarnutil.load(source)
    np.testing.assert_array_equal(tarnutil.transform(img, **options), expected)
    single = single_operation(img, options)
    if single is not None:
        np.testing.assert_array_equal(single, expected)

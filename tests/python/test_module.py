"""The module's face: the stub's signatures match the module's, and every function has help."""

import ast
import pathlib
import pydoc
import re

import tarnutil

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "tarnutil.pyi"
FUNCTIONS = ["scale", "rotate", "shift", "transform", "load", "save"]


def module_parameters(function):
    """Parameter names (with * for keyword-only) from pybind11's signature line."""
    first = function.__doc__.splitlines()[0]
    inside = re.match(r"\w+\((.*)\) ->", first).group(1)
    return [part.split(":")[0].strip() for part in inside.split(", ")]


def stub_parameters():
    tree = ast.parse(STUB.read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            names = [a.arg for a in node.args.args]
            if node.args.kwonlyargs:
                names += ["*"] + [a.arg for a in node.args.kwonlyargs]
            found[node.name] = names
    return found


def test_stub_matches_the_module():
    stub = stub_parameters()
    assert sorted(stub) == sorted(FUNCTIONS)
    for name in FUNCTIONS:
        assert stub[name] == module_parameters(getattr(tarnutil, name)), name


def test_every_function_has_an_example():
    for name in FUNCTIONS:
        assert ">>> " in getattr(tarnutil, name).__doc__, name
    text = pydoc.render_doc(tarnutil, renderer=pydoc.plaintext)
    assert "Channel order" in text and "ImageFileError" in text

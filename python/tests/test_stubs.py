"""The type stubs and the docstrings: the stubs name what the extension module
has (mypy's stubtest, scripts/setup test installs python3-mypy), each
function's help() shows the stub's parameters with real types, and every
function and property says what it does."""

import ast
import os
import re
import subprocess
import sys

import pytest

import result_classifier
from result_classifier import _core

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(os.path.abspath(result_classifier.__file__))


def test_stubtest(tmp_path):
    checked = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "result_classifier",
         "--mypy-config-file", os.path.join(HERE, "mypy.ini"),
         "--allowlist", os.path.join(HERE, "stubtest_allowlist.txt")],
        cwd=tmp_path, capture_output=True, text=True,
        env=dict(os.environ, MYPY_CACHE_DIR=str(tmp_path / "cache")))
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_package_has_its_stubs_and_marker():
    assert {"py.typed", "_core.pyi", "__init__.pyi"} <= set(os.listdir(PACKAGE))


def stub_functions():
    """Each function of _core.pyi as (owner, name) -> its parameter names."""
    with open(os.path.join(PACKAGE, "_core.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    found = {}

    def parameters(node):
        a = node.args
        return [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[(None, node.name)] = parameters(node)
        elif isinstance(node, ast.ClassDef) and node.name == "Model":
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.decorator_list and not item.name.startswith("__"):
                    found[("Model", item.name)] = parameters(item)
    return found


@pytest.mark.parametrize("owner, name", sorted(stub_functions(), key=str))
def test_help_shows_the_stubs_signature(owner, name):
    function = getattr(_core.Model if owner else _core, name)
    first, _, rest = function.__doc__.partition("\n")
    m = re.fullmatch(r"%s\((.*)\) -> (.+)" % name, first)
    assert m, first
    shown = [p.split(":")[0].strip() for p in m.group(1).split(", ") if p.strip() not in ("*", "")]
    assert shown == stub_functions()[(owner, name)]
    # pybind11 names an untyped argument "handle" or "object".
    assert not re.search(r"\b(handle|object)\b", first), first
    assert len(rest.strip()) > 20, "%s has no docstring" % name


def test_every_property_says_its_type_and_meaning():
    properties = [n for n, v in vars(_core.Model).items() if isinstance(v, property)]
    with open(os.path.join(PACKAGE, "_core.pyi"), encoding="utf-8") as f:
        stub = f.read()
    assert sorted(properties) == sorted(re.findall(r"@property\n    def (\w+)", stub))
    for name in properties:
        doc = getattr(_core.Model, name).__doc__ or ""
        assert re.match(r"[\w.\[\], |]+: [A-Z0-9\"]", doc), (name, doc)


def test_version_is_the_projects():
    with open(os.path.join(os.environ.get("TRC_SOURCE_DIR", os.path.join(HERE, "..", "..")), "CMakeLists.txt")) as f:
        version = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)
    assert result_classifier.__version__ == _core.__version__ == version
    from conftest import COMPANION

    shown = subprocess.run([COMPANION, "--version"], capture_output=True, text=True, check=True).stdout
    assert shown.split() == ["result_classifier", version]

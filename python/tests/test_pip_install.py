"""`pip install ./python` offline: into a venv made with --system-site-packages,
and with Debian's own Python into a folder (--target; PEP 668 keeps pip out
of its site-packages). The project's sources are copied first, so that the
build's files land in the copy, not in the tree the tests run from. CTest
runs this file as its own test (python_pip_install): it compiles the
libraries once, which takes about a minute."""

import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("TRC_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SKIPPED = shutil.ignore_patterns("build", ".git", "node_modules", "__pycache__", ".mypy_cache", "*.egg-info")

# Run in the installed package, from a folder holding nothing else.
PROBE = """
import os, sys, numpy as np
import result_classifier, result_classifier.sklearn as estimators
where = os.path.dirname(result_classifier.__file__)
assert where.startswith(sys.argv[1]), where
assert {"py.typed", "_core.pyi", "__init__.pyi"} <= set(os.listdir(where))
texts = ["good fast tool", "bad slow tool", "good tool", "slow bad"] * 5
labels = np.array([1, 0, 1, 0] * 5, dtype=float)
model = result_classifier.fit(texts, labels, lambda_=1.0)
classifier = estimators.ResultClassifierClassifier(alpha=1.0).fit(texts, labels == 1)
assert classifier.predict(["good fast"]).tolist() == [True]
print(result_classifier.__version__, model.score(["good fast"])[0].hex())
"""


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, "%s\n%s\n%s" % (args, done.stdout[-4000:], done.stderr[-4000:])
    return done.stdout


def test_pip_install_offline(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR, source, ignore=SKIPPED)
    env = dict(os.environ, TRC_CMAKE_BUILD_DIR=str(tmp_path / "cmake"),
               CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    env.pop("PYTHONPATH", None)  # not the build tree's package
    offline = ["--no-build-isolation", "--no-index", "--no-input", "-q"]

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=env)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", *offline, str(source / "python")], env=env)
    in_venv = run([python, "-c", PROBE, str(venv)], env=env, cwd=tmp_path)

    # --no-deps: numpy is Debian's, which --target would install anew.
    target = tmp_path / "target"
    run([sys.executable, "-m", "pip", "install", *offline, "--no-deps", "--target", str(target), str(source / "python")], env=env)
    with_target = run([sys.executable, "-c", PROBE, str(target)], env=dict(env, PYTHONPATH=str(target)), cwd=tmp_path)

    # Both builds give the same scores, and the version of the package in the tree.
    import result_classifier

    assert in_venv == with_target
    assert in_venv.split()[0] == result_classifier.__version__

"""`pip install ./python` and `pip install .` from the repository's top,
offline: each into a venv made with --system-site-packages, and with
Debian's own Python into a folder (--target; PEP 668 keeps pip out of its
site-packages). The project's sources are copied first, so that the build's
files land in the copy, not in the tree the tests run from. CTest runs this
file as its own test (python_pip_install): it compiles the libraries once
(the four installs share one CMake build folder), which takes about a
minute."""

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
three = estimators.ResultClassifierClassifier(alpha=1.0).fit(texts + ["middling tool"] * 5, ["a", "b"] * 10 + ["c"] * 5)
assert three.predict_proba(["middling"]).shape == (1, 3)
print(result_classifier.__version__, model.score(["good fast"])[0].hex())
"""


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, "%s\n%s\n%s" % (args, done.stdout[-4000:], done.stderr[-4000:])
    return done.stdout


# Where each install puts the package, from which folder of the sources.
INSTALLS = [("venv", "python"), ("target", "python"), ("venv", "."), ("target", ".")]


def test_pip_install_offline(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR, source, ignore=SKIPPED)
    env = dict(os.environ, TRC_CMAKE_BUILD_DIR=str(tmp_path / "cmake"),
               CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    env.pop("PYTHONPATH", None)  # not the build tree's package
    offline = ["--no-build-isolation", "--no-index", "--no-input", "-q"]

    probed = {}
    for i, (where, folder) in enumerate(INSTALLS):
        into = tmp_path / f"{where}{i}"
        if where == "venv":
            run([sys.executable, "-m", "venv", "--system-site-packages", str(into)], env=env)
            python = str(into / "bin" / "python")
            run([python, "-m", "pip", "install", *offline, str(source / folder)], env=env, cwd=source)
            probed[where, folder] = run([python, "-c", PROBE, str(into)], env=env, cwd=tmp_path)
        else:
            # --no-deps: numpy is Debian's, which --target would install anew.
            run([sys.executable, "-m", "pip", "install", *offline, "--no-deps", "--target", str(into),
                 str(source / folder)], env=env, cwd=source)
            probed[where, folder] = run([sys.executable, "-c", PROBE, str(into)],
                                        env=dict(env, PYTHONPATH=str(into)), cwd=tmp_path)
    # The top's build keeps setuptools' files apart from scripts/build's flavours.
    assert (source / "build" / "pip").is_dir()

    # Every install gives the same scores, and the version of the package in the tree.
    import result_classifier

    assert len(set(probed.values())) == 1, probed
    assert probed["venv", "."].split()[0] == result_classifier.__version__

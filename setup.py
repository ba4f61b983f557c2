"""`pip install .` from the repository's top: the Python package of python/,
built through the project's CMake (python/cmake_build.py, shared with
python/setup.py), with setuptools' build folder in build/pip so that it
stays apart from the build flavours of scripts/build."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "python"))

from cmake_build import setup_package  # noqa: E402

setup_package(package_dir="python", build_base="build/pip")

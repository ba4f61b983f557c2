"""`pip install ./python`: the package built through the project's CMake
(cmake_build.py, shared with the repository's top setup.py)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from cmake_build import setup_package  # noqa: E402

setup_package()

"""The package's build through the project's CMake, for both of its setup.py
files: python/setup.py (`pip install ./python`) and the repository's top
one (`pip install .`).

The extension module result_classifier._core is the CMake target
result_classifier_python, built in the project's Release configuration for
the Python that runs the build (-DPython3_EXECUTABLE), without the tests,
and copied where setuptools puts extension modules. The CMake build
directory is setuptools' build_temp, or TRC_CMAKE_BUILD_DIR when set (a
later build there rebuilds only what changed); CMAKE_BUILD_PARALLEL_LEVEL
sets the number of compile jobs, as for any `cmake --build`. The package's
name, version (the CMake project's), files and dependencies are written
here, once for both routes.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


def project_version():
    """The version of the CMake project, the one place it is written."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*train_result_classifiers\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        raise RuntimeError(f"{ROOT / 'CMakeLists.txt'} names no project version")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds each extension as the CMake target of the same file name."""

    def build_extension(self, ext):
        build = Path(os.environ.get("TRC_CMAKE_BUILD_DIR") or Path(self.build_temp).resolve() / "cmake")
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DTRC_BUILD_TESTS=OFF", "-DTRC_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "result_classifier_python"], check=True)
        name = Path(self.get_ext_filename(ext.name)).name
        built = build / "python" / "result_classifier" / name
        if not built.exists():
            raise RuntimeError(f"the CMake build made no {built}: is pybind11-dev or python3-dev missing?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


def setup_package(package_dir=None, build_base=None):
    """setuptools' setup() of the package, whose folder `result_classifier`
    is in `package_dir` (relative to the setup.py that calls this; None for
    its own folder); `build_base` moves setuptools' build folder (default
    `build` beside that setup.py)."""
    options = {"build": {"build_base": build_base}} if build_base else {}
    setup(
        name="result_classifier",
        version=project_version(),
        description="The result_classifier tool's tokeniser, scorer and fitter, and scikit-learn estimators over them",
        python_requires=">=3.9",
        install_requires=["numpy"],
        extras_require={"sklearn": ["scikit-learn>=1.2"]},
        package_dir={"": package_dir} if package_dir else {},
        packages=["result_classifier", "result_classifier.dask"],
        package_data={"result_classifier": ["py.typed", "*.pyi"]},
        include_package_data=False,
        ext_modules=[Extension("result_classifier._core", sources=[])],
        cmdclass={"build_ext": CMakeBuild},
        options=options,
    )

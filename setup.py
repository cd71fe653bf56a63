"""Builds the qelt package for pip: CMake builds the extension qelt._qelt, setuptools packs it
with the pure-Python modules of python/qelt. The metadata is in pyproject.toml."""

import atexit
import importlib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' scratch files go into a new folder of their own, so that nothing lands among the
# sources and no file left from an earlier build can slip into the package.
SCRATCH = tempfile.mkdtemp(prefix="qelt-setuptools-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def project_version() -> str:
    """The version of CMake's project(QELT VERSION ...) line, the one every program reports."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^\s*project\(\s*QELT\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text, re.MULTILINE)
    if not found:
        raise RuntimeError(f"{ROOT / 'CMakeLists.txt'} has no 'project(QELT VERSION x.y.z ...)' line to take the version from")
    return found.group(1)


def run(*command: str) -> None:
    """Run a build command; a failure names the command and its exit status."""
    try:
        subprocess.run(command, check=True)
    except FileNotFoundError:
        raise RuntimeError(f"{command[0]} is not installed (scripts/install-deps installs it)") from None
    except subprocess.CalledProcessError as error:
        raise RuntimeError(f"'{' '.join(command)}' failed with exit status {error.returncode}") from None


def build_module(name: str, debian: str):
    """A module the build needs, or one line that says which is missing and how to have it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        raise SystemExit(f"building qelt needs {name}, which {sys.executable} does not have: "
                         f"pip install {name} (Debian's /usr/bin/python3: apt-get install {debian})") from None


# pip builds a wheel through setuptools' bdist_wheel, which older setuptools take from wheel.
if importlib.util.find_spec("setuptools.command.bdist_wheel") is None:
    build_module("wheel", "python3-wheel")


class CMakeBuild(build_ext):
    """Builds the extension with the project's CMake files, for the interpreter running pip."""

    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = str(Path(self.build_temp, "cmake").resolve())
        # Only what the extension needs: no tests, benchmarks or desktop program.
        configure = ["cmake", "-S", str(ROOT), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DQELT_BUILD_TESTS=OFF", "-DQELT_BUILD_BENCH=OFF", "-DQELT_BUILD_GUI=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        build_module("numpy", "python3-numpy")
        # pybind11's CMake files: those of the pybind11 this Python has.
        pybind11 = build_module("pybind11", "python3-pybind11")
        configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        run(*configure)
        run("cmake", "--build", build_dir, "--target", "_qelt", "--parallel", os.environ.get("QELT_JOBS") or str(os.cpu_count() or 1))
        built = sorted(Path(build_dir, "python", "qelt").glob("_qelt*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {len(built)} extension files in {build_dir}/python/qelt, not one")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["qelt", *(f"qelt.{name}" for name in find_packages(str(ROOT / "python" / "qelt")))],
    package_dir={"qelt": "python/qelt"},
    # The report page's style and scripts are files of their own, written into each page.
    package_data={"qelt": ["py.typed", "_qelt.pyi"], "qelt.experiment": ["*.css", "*.js"]},
    ext_modules=[Extension("qelt._qelt", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": SCRATCH}, "egg_info": {"egg_base": SCRATCH}},
    zip_safe=False,
)

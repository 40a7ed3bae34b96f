"""Builds the velmora extension with CMake and packages it as an abi3 wheel.

Works offline: `pip install --no-build-isolation .` into a venv made with
--system-site-packages needs only Debian's setuptools, wheel and numpy.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
BUILD_DIR = Path(os.environ.get("VELMORA_BUILD_DIR", ROOT / "_build"))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        python = os.environ.get("VELMORA_PYTHON", "/usr/bin/python3")
        if not Path(python).exists():
            python = sys.executable
        subprocess.check_call(
            ["cmake", "-S", str(ROOT), "-B", str(BUILD_DIR), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={python}"])
        subprocess.check_call(["cmake", "--build", str(BUILD_DIR), "--target", "velmora"])
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(BUILD_DIR / "python" / "velmora.abi3.so", target)

    def get_ext_filename(self, ext_name):
        return ext_name + ".abi3.so"


setup(
    name="velmora",
    version="0.1.0",
    description="Exact, parallel raster analysis for geoscience on NumPy arrays",
    python_requires=">=3.11",
    install_requires=["numpy"],
    packages=[],
    ext_modules=[Extension("velmora", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)

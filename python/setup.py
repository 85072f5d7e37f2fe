"""Builds the extension vantor._vantor with CMake (CMakeLists.txt beside
this file), over the codec's sources in the checkout around it:

    pip install --no-build-isolation ./python

in a venv made from Debian's Python with --system-site-packages, so that
Debian's pybind11 and Dask are there; nothing is downloaded."""

import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(vantor VERSION ([0-9.]+)", f.read(), re.M).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        build_dir = os.path.abspath(self.build_temp)
        os.makedirs(build_dir, exist_ok=True)
        subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython_EXECUTABLE={sys.executable}", f"-DVANTOR_PYTHON_PACKAGE_DIR={package_dir}"],
                       check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", build_dir, "--parallel", jobs], check=True)


setup(version=project_version(), ext_modules=[CMakeExtension("vantor._vantor")], cmdclass={"build_ext": CMakeBuild})

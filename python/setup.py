"""Builds the compiled part of ostrel, ``ostrel._core``, with CMake from the repository this
folder sits in: the project's own top-level CMakeLists.txt, configured with only the module on,
builds the C++ libraries the module links and puts the module where setuptools packs it."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    """Configures and builds the target ``ostrel_python`` in this build's temporary folder."""

    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "CMakeLists.txt").is_file() or not (ROOT / "ostrel-table").is_dir():
            raise RuntimeError(f"{ROOT} is not an ostrel checkout: build from python/ inside one")
        package_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_type = "Debug" if self.debug else "Release"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            f"-DCMAKE_BUILD_TYPE={build_type}",
            "-DBUILD_TESTING=OFF",
            "-DOSTREL_BUILD_BENCHMARKS=OFF",
            "-DOSTREL_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DOSTREL_PYTHON_PACKAGE_DIR={package_dir}",
        ]  # fmt: skip
        # Two cores are the norm here; more parallel compilers only thrash.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        build = ["cmake", "--build", str(build_dir), "--target", "ostrel_python", "-j", jobs]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)


setup(ext_modules=[Extension("ostrel._core", sources=[])], cmdclass={"build_ext": CMakeBuild})

"""The Python package's native module, built by the project's CMake.

The build tree is build/pip (kept, so a second install rebuilds only what
changed), or FRACTALLEVELSET_BUILD_DIR: a tree already configured with the
module for this interpreter, built as it is. CMAKE_BUILD_PARALLEL_LEVEL sets
the jobs (default: the CPUs, at most 6). The version is the project() line's.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(\w+ VERSION ([0-9.]+)", f.read(), re.M).group(1)


class cmake_build_ext(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("FRACTALLEVELSET_BUILD_DIR")
        if not build:
            build = os.path.join(ROOT, "build", "pip")
            subprocess.check_call([
                "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                "-DPython_EXECUTABLE=" + sys.executable, "-DQORCU_BUILD_PYTHON=ON",
                "-DQORCU_BUILD_TESTS=OFF", "-DQORCU_BUILD_BENCH=OFF", "-DQORCU_BUILD_PROGRAMS=OFF"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
        subprocess.check_call(["cmake", "--build", build, "--target", "fractallevelset_python_package", "-j", jobs])
        built = os.path.join(build, "python", "fractallevelset")
        natives = [n for n in os.listdir(built) if n.startswith("_native.") and n.endswith(".so")]
        if len(natives) != 1:
            raise RuntimeError("%s holds %d native modules, not one: %s" % (built, len(natives), natives))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, natives[0]), target)
        shutil.copyfile(os.path.join(built, "__init__.pyi"), os.path.join(os.path.dirname(target), "__init__.pyi"))


setup(
    version=project_version(),
    ext_modules=[Extension("fractallevelset._native", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
)

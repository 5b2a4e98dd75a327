"""The compiled part of the Python module for pip: CMake builds _kelta and kelta-cli-plot, and
both go into the package. The version comes from the project's CMakeLists.txt.

KELTA_BUILD_DIR names a CMake build folder to build in (an existing one is reused, so that
nothing is compiled twice); without it the folder build is used when it has been configured,
else a new folder build-pip with only what the module needs.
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
        return re.search(r"project\(kelta VERSION ([0-9.]+)", f.read()).group(1)


def build_folder():
    folder = os.environ.get("KELTA_BUILD_DIR")
    if folder:
        return os.path.abspath(folder)
    default = os.path.join(ROOT, "build")
    if os.path.exists(os.path.join(default, "CMakeCache.txt")):
        return default
    return os.path.join(ROOT, "build-pip")


class CMakeBuild(build_ext):
    """Builds the module with CMake instead of compiling sources itself."""

    def build_extension(self, ext):
        folder = build_folder()
        if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            configure = ["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                         f"-DPython3_EXECUTABLE={sys.executable}", "-DKELTA_BUILD_TESTS=OFF",
                         "-DKELTA_BUILD_BENCH=OFF"]
            if shutil.which("ninja"):
                configure += ["-G", "Ninja"]
            if shutil.which("ccache"):
                configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
            subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", folder, "--target", "kelta_python_module", "--parallel"], check=True)
        built = os.path.join(folder, "python", "kelta")
        library = next((n for n in os.listdir(built) if n.startswith("_kelta.") and n.endswith(".so")), None)
        if library is None:
            raise RuntimeError(f"CMake built no _kelta module in {built}: are pybind11-dev and python3-numpy installed?")
        target = os.path.dirname(self.get_ext_fullpath(ext.name))
        os.makedirs(target, exist_ok=True)
        shutil.copy2(os.path.join(built, library), self.get_ext_fullpath(ext.name))
        # The plot program goes into the package; _build.py finds it beside itself.
        plot = os.path.join(folder, "src", "cli", "kelta-cli-plot")
        record = "plot_program = \"\"\n"
        if os.path.exists(plot):
            shutil.copy2(plot, os.path.join(target, "kelta-cli-plot"))
            record = ("import os\n"
                      "plot_program = os.path.join(os.path.dirname(os.path.abspath(__file__)), \"kelta-cli-plot\")\n")
        with open(os.path.join(target, "_build.py"), "w", encoding="utf-8") as f:
            f.write("# Written by setup.py: where the plot program is.\n" + record)


PIP_FOLDER = os.path.join(ROOT, "build-pip")
os.makedirs(PIP_FOLDER, exist_ok=True)

setup(
    version=project_version(),
    ext_modules=[Extension("kelta._kelta", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own folders stay out of the CMake build folder and the sources.
    options={"build": {"build_base": os.path.join(PIP_FOLDER, "setuptools")}, "egg_info": {"egg_base": PIP_FOLDER}},
)

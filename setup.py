"""Builds the korrin extension module and its type stubs, and installs the
SUMO bridge korrin_sumo beside them.

    pip install .

The C++ sources are listed in sources.txt, shared with CMakeLists.txt.
"""

import io
import os

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def read_sources():
    """The source paths of sources.txt, relative to this directory."""
    sources = []
    with io.open(os.path.join(HERE, "sources.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                sources.append(line)
    if not sources:
        raise SystemExit("sources.txt lists no source files")
    return sources


class BuildExt(build_ext):
    """Adds the flags of the compiler in use: C++17, exceptions, and no
    floating-point contraction, so that results match the interpreter's own
    arithmetic bit for bit."""

    MSVC_FLAGS = ["/std:c++17", "/EHsc", "/fp:precise"]
    GNU_FLAGS = ["-std=c++17", "-ffp-contract=off", "-fvisibility=hidden"]

    def build_extensions(self):
        if self.compiler.compiler_type == "msvc":
            flags = self.MSVC_FLAGS
        else:
            flags = self.GNU_FLAGS
        for ext in self.extensions:
            ext.extra_compile_args = list(ext.extra_compile_args or []) + flags
        build_ext.build_extensions(self)


# The metadata and the requirements are in setup.cfg; the version in
# korrin_sumo/VERSION.
setup(
    ext_modules=[
        Extension(
            "korrin",
            sources=read_sources(),
            include_dirs=["src"],
            language="c++",
        )
    ],
    # korrin_sumo, the bridge to SUMO, needs Python 3.8 and SUMO's Python
    # binding (Debian's sumo package: libsumo); the module does not.
    packages=["korrin-stubs"] + find_packages(include=["korrin_sumo", "korrin_sumo.*"]),
    package_dir={"korrin-stubs": "stubs/korrin-stubs"},
    package_data={"korrin-stubs": ["__init__.pyi"], "korrin_sumo": ["VERSION"]},
    # `korrin-sumo run ...`, the same as `python3 -m korrin_sumo run ...`: a
    # script of our own, whose first statement holds Ctrl-C (the wrapper
    # pip makes of an entry point imports re first); on Windows, where
    # a command needs the .exe pip makes for an entry point, that.
    scripts=[] if os.name == "nt" else ["scripts/korrin-sumo"],
    entry_points={"console_scripts": ["korrin-sumo = korrin_sumo.cli:main"]}
    if os.name == "nt" else {},
    cmdclass={"build_ext": BuildExt},
    zip_safe=False,
)

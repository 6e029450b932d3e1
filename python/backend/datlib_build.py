"""Build backend for `pip install .`: the project's own CMake build, packed as a wheel.

The wheel holds the datlib package exactly as `cmake --install --component python`
lays it out. No build dependencies are fetched: cmake, a C++20 compiler, pybind11
and the interpreter's headers come from the system.

`pip install -e .` builds in build/editable-TAG instead, whose package folder links
the sources' .py and .pyi files, and installs a .pth that names it: edits to the
Python files show at once; after a C++ change, `cmake --build build/editable-TAG
--target _datlib` rebuilds the module in place.
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]


def _project_version():
    """The one version of the project: CMakeLists.txt's project(datlib VERSION ...)."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(datlib VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", text, re.M)
    if not found:
        raise RuntimeError(f"{SOURCE / 'CMakeLists.txt'}: no project(datlib VERSION X.Y.Z)")
    return found.group(1)


def _project_table():
    """pyproject.toml's [project]: the wheel's name, summary, licence and requirements."""
    if sys.version_info >= (3, 11):
        import tomllib
    else:  # get_requires_for_build_wheel asks for it
        import tomli as tomllib
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


PROJECT = _project_table()
NAME = PROJECT["name"]
VERSION = _project_version()


def _tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _metadata():
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {VERSION}",
             f"Summary: {PROJECT['description']}", f"License: {PROJECT['license']['text']}"]
    lines += [f"Classifier: {c}" for c in PROJECT.get("classifiers", [])]
    lines.append(f"Requires-Python: {PROJECT['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in PROJECT.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def _run(*command):
    print("+", " ".join(str(c) for c in command), flush=True)
    subprocess.run([str(c) for c in command], check=True)


def _build_module(build, *options):
    jobs = os.environ.get("JOBS") or str(min(os.cpu_count() or 1, 4))
    _run("cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         f"-DPython3_EXECUTABLE={sys.executable}", "-DDATLIB_PYTHON=ON",
         # The module alone: datx (and with it CLI11 and nlohmann-json), the tests, the
         # benchmarks and the libraries' install rules are not the wheel's.
         "-DDATLIB_TOOLS=OFF", "-DDATLIB_TESTS=OFF", "-DDATLIB_BENCH=OFF", "-DDATLIB_FUZZ=OFF",
         "-DDATLIB_INSTALL=OFF", *options)
    _run("cmake", "--build", build, "--target", "_datlib", "-j", jobs)


def _build_package(stage):
    build = SOURCE / "build" / f"wheel-{_tag()}"
    _build_module(build, "-DDATLIB_PYTHON_SITEDIR=.")
    _run("cmake", "--install", build, "--component", "python", "--prefix", stage)


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _write_dist_info(directory):
    info = Path(directory) / f"{NAME}-{VERSION}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "LICENSE").write_bytes((SOURCE / "LICENSE").read_bytes())
    (info / "WHEEL").write_text(
        "Wheel-Version: 1.0\nGenerator: datlib_build\nRoot-Is-Purelib: false\n"
        f"Tag: {_tag()}\n")
    return info.name


def get_requires_for_build_wheel(config_settings=None):
    return [] if sys.version_info >= (3, 11) else ["tomli"]


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory)


def _pack_wheel(wheel_directory, stage):
    """Zips the folder 'stage' with its dist-info as the wheel; returns the wheel's name."""
    info = _write_dist_info(stage)
    wheel = Path(wheel_directory) / f"{NAME}-{VERSION}-{_tag()}.whl"
    files = sorted(p for p in Path(stage).rglob("*") if p.is_file())
    records = []
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in files:
            name = path.relative_to(stage).as_posix()
            data = path.read_bytes()
            archive.writestr(name, data)
            records.append(_record_line(name, data))
        record = f"{info}/RECORD"
        records.append(f"{record},,")
        archive.writestr(record, "\n".join(records) + "\n")
    return wheel.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory() as stage:
        _build_package(stage)
        return _pack_wheel(wheel_directory, stage)


# Editable installs (pip install -e .): without these hooks pip falls back to setuptools,
# which reports success, installs nothing importable and leaves src/datlib.egg-info behind.
get_requires_for_build_editable = get_requires_for_build_wheel
prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    build = SOURCE / "build" / f"editable-{_tag()}"
    _build_module(build, "-DDATLIB_PYTHON_LINK_SOURCES=ON")
    package_root = build / "python"
    if not (package_root / NAME / "__init__.py").is_file():
        raise RuntimeError(f"{package_root}: the build made no {NAME} package there")
    with tempfile.TemporaryDirectory() as stage:
        (Path(stage) / f"{NAME}-editable.pth").write_text(f"{package_root}\n")
        name = _pack_wheel(wheel_directory, stage)
    print(f"{NAME}: editable, from {package_root}; after a C++ change run: "
          f"cmake --build {build} --target _datlib", flush=True)
    return name

"""Build backend for `pip install .`: the project's own CMake build, packed as a wheel.

The wheel holds the datlib package exactly as `cmake --install --component python`
lays it out. No build dependencies are fetched: cmake, a C++20 compiler, pybind11
and the interpreter's headers come from the system.

Nothing is written inside the source tree, so a read-only checkout (or an unpacked
sdist) installs: a wheel is built in a temporary folder, or in the folder that the
config setting build-dir names (`pip install -C build-dir=PATH .`, which a later build
reuses). `python -m build --sdist` packs what the module's build needs (CMakeLists.txt,
cmake/, include/, src/, python/, pyproject.toml, README.md, LICENSE) with its PKG-INFO.

`pip install -e .` builds in a folder that stays (build-dir, or by default
$XDG_CACHE_HOME/datlib/editable-TAG-HASH, HASH telling source trees apart), whose
package folder links the sources' .py and .pyi files, and installs a .pth that names
it: edits to the Python files show at once; after a C++ change, `cmake --build FOLDER
--target _datlib` (the install prints it) rebuilds the module in place.
"""

import base64
import hashlib
import io
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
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


def _build_dir(config_settings):
    """The folder that config setting build-dir names (made absolute), or None."""
    chosen = (config_settings or {}).get("build-dir")
    return Path(chosen).resolve() if chosen else None


def _build_package(stage, build):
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
    chosen = _build_dir(config_settings)
    with tempfile.TemporaryDirectory() as stage, tempfile.TemporaryDirectory() as scratch:
        _build_package(stage, chosen or Path(scratch) / f"wheel-{_tag()}")
        return _pack_wheel(wheel_directory, stage)


# What the module's build reads, for the sdist: the top-level build skips tools, tests,
# benchmarks and fuzzers when they are off, as the wheel's build turns them.
SDIST_PARTS = ("CMakeLists.txt", "LICENSE", "README.md", "pyproject.toml", "cmake", "include",
               "src", "python")


def get_requires_for_build_sdist(config_settings=None):
    return []


def _sdist_files():
    for part in SDIST_PARTS:
        path = SOURCE / part
        if path.is_file():
            yield path
            continue
        for root, folders, files in os.walk(path):
            folders[:] = sorted(f for f in folders if f != "__pycache__")
            for name in sorted(files):
                if not name.endswith((".pyc", ".swp")):
                    yield Path(root) / name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    sdist = Path(sdist_directory) / f"{base}.tar.gz"

    def owned_by_nobody(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        return info

    with tarfile.open(sdist, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path in _sdist_files():
            archive.add(path, f"{base}/{path.relative_to(SOURCE).as_posix()}", recursive=False,
                        filter=owned_by_nobody)
        info = owned_by_nobody(tarfile.TarInfo(f"{base}/PKG-INFO"))
        data = _metadata().encode()
        info.size, info.mode = len(data), 0o644
        info.mtime = int((SOURCE / "pyproject.toml").stat().st_mtime)
        archive.addfile(info, io.BytesIO(data))
    return sdist.name


# Editable installs (pip install -e .): without these hooks pip falls back to setuptools,
# which reports success, installs nothing importable and leaves src/datlib.egg-info behind.
get_requires_for_build_editable = get_requires_for_build_wheel
prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def _editable_build_dir():
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    tree = hashlib.sha256(str(SOURCE).encode()).hexdigest()[:12]
    return cache / NAME / f"editable-{_tag()}-{tree}"


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    build = _build_dir(config_settings) or _editable_build_dir()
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

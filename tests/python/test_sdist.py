"""The sdist holds what the module's build needs and nothing of the checkout besides.

scripts/test's python stage builds a wheel from it, unpacked read-only, and imports that.
"""

import subprocess
import sys
import tarfile
from pathlib import Path

import datlib

SOURCE = Path(__file__).resolve().parents[2]


def test_sdist_holds_the_build_and_its_metadata(tmp_path):
    # -B: importing the backend would otherwise leave its bytecode in the source tree.
    subprocess.run([sys.executable, "-B", "-c",
                    "import sys, datlib_build; print(datlib_build.build_sdist(sys.argv[1]))",
                    str(tmp_path)], cwd=SOURCE / "python" / "backend", check=True)
    [sdist] = tmp_path.glob("*.tar.gz")
    base = f"datlib-{datlib.__version__}"
    assert sdist.name == f"{base}.tar.gz"
    with tarfile.open(sdist) as archive:
        members = archive.getmembers()
        names = {m.name for m in members}
        page = archive.extractfile(f"{base}/PKG-INFO")
        assert page is not None
        info = page.read().decode()
    tops = {n.split("/")[1] for n in names}
    assert tops == {"CMakeLists.txt", "LICENSE", "README.md", "pyproject.toml", "PKG-INFO",
                    "cmake", "include", "src", "python"}
    for needed in ("python/backend/datlib_build.py", "python/datlib/__init__.pyi",
                   "src/api/verify.cpp", "include/datlib/safe_path.hpp", "cmake/warnings.cmake"):
        assert f"{base}/{needed}" in names, needed
    assert not [n for n in names if "__pycache__" in n or n.endswith(".pyc")]
    assert all(m.uid == 0 and m.uname == "" for m in members)
    assert f"Name: datlib\nVersion: {datlib.__version__}\n" in info

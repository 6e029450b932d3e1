"""The project has one version, CMakeLists.txt's project(): every place that states it agrees.

versions_agree.py SOURCE DATX [PYTHON_PACKAGE_DIR]
"""

import re
import subprocess
import sys
from pathlib import Path


def project_version(source):
    """CMakeLists.txt's project(datlib VERSION X.Y.Z), read independently of the backend."""
    cmake = (source / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(datlib VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", cmake, re.M)
    if not found:
        sys.exit(f"{source / 'CMakeLists.txt'}: no project(datlib VERSION X.Y.Z)")
    return found.group(1)


def main():
    source, datx = Path(sys.argv[1]), sys.argv[2]
    version = project_version(source)

    stated = {}
    changelog = (source / "debian" / "changelog").read_text().splitlines()[0]
    entry = re.match(r"datlib \(([^)]+)\)", changelog)
    stated["debian/changelog (its newest entry)"] = entry.group(1) if entry else changelog
    sys.path.insert(0, str(source / "python" / "backend"))
    import datlib_build  # noqa: E402  (the wheel's backend)
    stated["the wheel's backend"] = datlib_build.VERSION
    pyproject = (source / "pyproject.toml").read_text()
    if re.search(r"^version\s*=", pyproject, re.M):
        stated["pyproject.toml"] = "a version of its own (it should be dynamic)"
    out = subprocess.run([datx, "--version"], capture_output=True, text=True, check=True).stdout
    stated["datx --version"] = out.strip().removeprefix("datx ")
    if len(sys.argv) > 3 and sys.argv[3]:
        sys.path.insert(0, sys.argv[3])
        import datlib
        stated["the Python module's __version__"] = datlib.__version__

    wrong = [f"{where}: {said}" for where, said in stated.items() if said != version]
    if wrong:
        sys.exit(f"CMakeLists.txt says {version}, but\n  " + "\n  ".join(wrong))
    print(f"version {version}: " + ", ".join(stated))


if __name__ == "__main__":
    main()

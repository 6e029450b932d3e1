"""The project has one version, CMakeLists.txt's project(): every place that states it agrees.

versions_agree.py SOURCE DATX [--python DIR] [--soname LIBRARY...]
  --python   the build's folder that holds the datlib package (its __version__)
  --soname   shared libraries whose SONAME must end in .so.MAJOR
"""

import argparse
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


def soname(library):
    out = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True)
    found = re.search(r"Library soname: \[([^]]+)\]", out.stdout)
    return found.group(1) if found else "none"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source", type=Path)
    parser.add_argument("datx")
    parser.add_argument("--python", default="")
    parser.add_argument("--soname", nargs="*", default=[])
    args = parser.parse_args()
    source = args.source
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
    out = subprocess.run([args.datx, "--version"], capture_output=True, text=True, check=True)
    stated["datx --version"] = out.stdout.strip().removeprefix("datx ")
    if args.python:
        sys.path.insert(0, args.python)
        import datlib
        stated["the Python module's __version__"] = datlib.__version__

    wrong = [f"{where}: {said}" for where, said in stated.items() if said != version]
    major = version.split(".")[0]
    for library in args.soname:
        name = Path(library).name.split(".so")[0]
        if soname(library) != f"{name}.so.{major}":
            wrong.append(f"{library}: SONAME {soname(library)}, not {name}.so.{major}")
        stated[f"{name}'s SONAME"] = major
    if wrong:
        sys.exit(f"CMakeLists.txt says {version}, but\n  " + "\n  ".join(wrong))
    print(f"version {version}: " + ", ".join(stated))


if __name__ == "__main__":
    main()

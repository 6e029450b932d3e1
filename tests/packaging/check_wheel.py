"""check_wheel.py WHEEL SOURCE - the wheel's metadata is the project's, and its RECORD is whole.

Name, version (CMakeLists.txt's), summary, licence, required Python and dependencies are
compared with pyproject.toml; the licence file rides along; every file is in RECORD with
its hash and size.
"""

import base64
import email.parser
import hashlib
import re
import sys
import tomllib
import zipfile
from pathlib import Path

from versions_agree import project_version


def main():
    wheel, source = Path(sys.argv[1]), Path(sys.argv[2])
    project = tomllib.loads((source / "pyproject.toml").read_text())["project"]
    version = project_version(source)
    problems = []
    if not wheel.name.startswith(f"{project['name']}-{version}-cp3"):
        problems.append(f"the file name is not {project['name']}-{version}-cp3...")
    info = f"{project['name']}-{version}.dist-info"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        missing = {f"{info}/{n}" for n in ("METADATA", "WHEEL", "RECORD", "LICENSE")} - names
        if missing:
            sys.exit(f"{wheel}: no {', '.join(sorted(missing))}")
        meta = email.parser.Parser().parsestr(archive.read(f"{info}/METADATA").decode())
        expected = {
            "Name": [project["name"]],
            "Version": [version],
            "Summary": [project["description"]],
            "License": [project["license"]["text"]],
            "Requires-Python": [project["requires-python"]],
            "Requires-Dist": project["dependencies"],
        }
        for field, values in expected.items():
            if meta.get_all(field) != values:
                problems.append(f"METADATA {field}: {meta.get_all(field)}, not {values}")
        if "License :: OSI Approved :: MIT License" not in (meta.get_all("Classifier") or []):
            problems.append("METADATA: no MIT licence classifier")
        if archive.read(f"{info}/LICENSE") != (source / "LICENSE").read_bytes():
            problems.append(f"{info}/LICENSE is not the project's LICENSE")
        if not any(re.fullmatch(r"datlib/_datlib\..*\.so", n) for n in names):
            problems.append("no compiled module datlib/_datlib.*.so")
        recorded = {}
        for line in archive.read(f"{info}/RECORD").decode().splitlines():
            path, digest, size = line.rsplit(",", 2)
            recorded[path] = (digest, size)
        for name in sorted(names - {f"{info}/RECORD"}):
            data = archive.read(name)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            if recorded.get(name) != (f"sha256={digest.decode()}", str(len(data))):
                problems.append(f"RECORD: {name} missing or with the wrong hash or size")
    if problems:
        sys.exit(f"{wheel}:\n  " + "\n  ".join(problems))
    print(f"{wheel.name}: metadata and RECORD as the project states them")


if __name__ == "__main__":
    main()

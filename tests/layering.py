#!/usr/bin/env python3
"""Fails when an #include crosses the layers of src/ the wrong way, or a front end reaches
into src/.

Each folder of src/ is one layer and may include only itself, include/ and the layers that
LAYERS lists for it (README.md, "Layout"). The front ends (tools/, python/, demo/) include
their own headers and include/ alone; tests, benchmarks and fuzzers may include anything.

usage: layering.py [ROOT]   (ROOT: the checkout, by default the one holding this script)
"""

import re
import sys
from pathlib import Path

LAYERS = {
    "platform": set(),
    "memmgr": set(),
    "codecs": set(),
    "format": {"platform", "memmgr"},
    "api": {"format", "codecs", "platform", "memmgr"},
    "abi": {"format", "codecs", "platform", "memmgr"},
}
FRONT_ENDS = ("tools", "python", "demo")
SOURCE_SUFFIXES = {".c", ".cpp", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def check(root):
    """The violations under 'root', each one line naming the file and the include."""
    root = root.resolve()
    src, public = root / "src", root / "include"
    problems = []

    def layer_of(path):
        return path.relative_to(src).parts[0] if path.parent != src else None

    for path in sources(src):
        rel = path.relative_to(root).as_posix()
        layer = layer_of(path)
        if layer not in LAYERS:
            problems.append(f"{rel}: in no layer of src/ (add its folder to the layer table)")
            continue
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if (public / name).is_file():
                continue
            if (path.parent / name).is_file():
                target = path.parent / name
            elif (src / name).is_file():
                target = src / name
            else:
                continue  # a system header
            other = layer_of(target.resolve())
            if other != layer and other not in LAYERS[layer]:
                problems.append(f'{rel}: includes "{name}": the {layer} layer may include '
                                f'{", ".join(sorted(LAYERS[layer])) or "no other layer"}')

    for front in FRONT_ENDS:
        for path in sources(root / front) if (root / front).is_dir() else []:
            rel = path.relative_to(root).as_posix()
            for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                if (path.parent / name).is_file() or (public / name).is_file():
                    continue
                if (src / name).is_file():
                    problems.append(f'{rel}: includes "{name}", an internal header of src/; '
                                    f"a front end includes include/ alone")
    return problems


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    if not (root / "src").is_dir():
        print(f"layering.py: {root}: no src/ folder there", file=sys.stderr)
        return 2
    problems = check(root)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""The package as an editor sees it: the stubs name what the module has, with docstrings."""

import ast
from pathlib import Path

import pytest

import datlib

STUBS = Path(datlib.__file__).parent


def stub_names(path):
    """Top-level names of a stub file, and the members of each class in it."""
    tree = ast.parse(path.read_text())
    names, members = set(), {}
    for node in tree.body:
        if (isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)
                and not node.target.id.startswith("_")):
            names.add(node.target.id)  # a constant, such as DEFAULT_RATE
        # The stubs' own helper types (_Reader, ...) are no names of the module.
        if not isinstance(node, (ast.FunctionDef, ast.ClassDef)) or node.name.startswith("_"):
            continue
        names.add(node.name)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return names, members


@pytest.mark.parametrize("stub,module", [("__init__.pyi", datlib), ("dcl.pyi", datlib.dcl),
                                         ("adpcm.pyi", datlib.adpcm)])
def test_stubs_match_the_module(stub, module):
    names, members = stub_names(STUBS / stub)
    public = {n for n in getattr(module, "__all__", dir(module)) if not n.startswith("_")}
    assert names == public - {"adpcm", "dcl"}
    for name in names:
        assert getattr(module, name).__doc__, name
    for cls, wanted in members.items():
        for member in wanted:
            assert hasattr(getattr(module, cls), member), f"{cls}.{member}"
    assert (STUBS / "py.typed").exists()

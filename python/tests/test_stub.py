"""The type stub of the compiled part names what the compiled part has, and every public name has
a docstring."""

from __future__ import annotations

import ast
import inspect
from pathlib import Path

import ostrel
from ostrel import _core

STUB = Path(__file__).resolve().parents[1] / "ostrel" / "_core.pyi"


def stub_names() -> dict[str, set[str]]:
    tree = ast.parse(STUB.read_text())
    names: dict[str, set[str]] = {"": set()}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[""].add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[""].add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members.add(item.target.id)
            names[node.name] = members
    return names


def test_stub_names_the_compiled_modules_contents() -> None:
    names = stub_names()
    compiled = {n for n in dir(_core) if not n.startswith("__") or n == "__version__"}
    assert names[""] == compiled
    for cls, members in names.items():
        if cls:
            own = {n for n in members if not n.startswith("__")}
            assert own <= set(dir(getattr(_core, cls))), cls


def test_public_names_have_docstrings() -> None:
    for name in ostrel.__all__:
        item = getattr(ostrel, name)
        assert inspect.getdoc(item), name
        if inspect.isclass(item):
            for member, value in vars(item).items():
                if not member.startswith("_") and (callable(value) or isinstance(value, property)):
                    assert inspect.getdoc(value), f"{name}.{member}"

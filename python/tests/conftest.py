"""What the tests share: the ``ostrel`` command they check the module against, and profile files
of varied shape, each read by both."""

from __future__ import annotations

import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import matplotlib
import pytest

matplotlib.use("Agg")

REPOSITORY = Path(__file__).resolve().parents[2]


def find_command() -> Path:
    """The command named by OSTREL_CLI, else one a preset built; never a silent skip."""
    named = os.environ.get("OSTREL_CLI")
    if named:
        return Path(named)
    for preset in ("release", "debug"):
        candidate = REPOSITORY / "build" / preset / "ostrel-cli" / "ostrel"
        if candidate.is_file():
            return candidate
    raise RuntimeError("set OSTREL_CLI to the ostrel command, or build it with a preset")


@dataclass
class Refused:
    """A run of the command that exited non-zero."""

    status: int
    message: str


class Command:
    """Runs the ``ostrel`` command."""

    def __init__(self, path: Path) -> None:
        self.path = path

    def run(self, *args: object) -> str | Refused:
        done = subprocess.run(
            [str(self.path), *map(str, args)], capture_output=True, text=True, check=False
        )
        if done.returncode != 0:
            message = done.stderr.strip()
            return Refused(done.returncode, message.removeprefix("ostrel: "))
        return done.stdout

    def json(self, *args: object) -> dict:
        """Returns the JSON the command writes for ``args`` followed by ``--format json``."""
        out = self.run(*args, "--format", "json")
        assert not isinstance(out, Refused), out
        return json.loads(out)

    def refusal(self, *args: object) -> Refused:
        """Returns how the command refused ``args``; fails if it did not."""
        out = self.run(*args)
        assert isinstance(out, Refused), f"ostrel {args} was not refused"
        return out


@pytest.fixture(scope="session")
def command() -> Command:
    path = find_command()
    assert path.is_file(), f"{path}: no ostrel command there"
    return Command(path)


#: Generated profiles of varied shape: (name, arguments of `ostrel generate`).
GENERATED = {
    "wrapping": ["--tiles", "12", "--samples", "150", "--seed", "3"],
    "no-wrap": ["--tiles", "5", "--samples", "400", "--seed", "11", "--no-wrap"],
    "one-tile": ["--tiles", "1", "--samples", "60", "--seed", "7"],
}

#: Hand-written examples of the repository: a counter wrap, an entry skew, repeated kernels.
EXAMPLES = ["bsp-8-tiles.json", "counter-wrap.json", "entry-skew.json", "repeated-gemm.json"]


@pytest.fixture(scope="session")
def profile_files(command: Command, tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    """Every profile the tests read, by name."""
    folder = tmp_path_factory.mktemp("profiles")
    files: dict[str, Path] = {}
    for name, args in GENERATED.items():
        path = folder / f"{name}.json"
        out = command.run("generate", *args, "-o", path)
        assert not isinstance(out, Refused), out
        files[name] = path
    for name in EXAMPLES:
        files[name] = REPOSITORY / "examples" / name
    return files


@pytest.fixture(params=list(GENERATED) + EXAMPLES)
def profile_file(request: pytest.FixtureRequest, profile_files: dict[str, Path]) -> Path:
    """Each profile in turn."""
    return profile_files[request.param]

"""ostrel.calibrate and the database it returns, against ``ostrel calibrate`` on the same files."""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import pytest

import ostrel

from conftest import Command


def measurement_rows(database: dict) -> list[dict]:
    return [
        {
            "kernel": m["key"]["kernel"],
            "dimensions": m["key"]["dimensions"],
            **{k: v for k, v in m.items() if k != "key"},
        }
        for m in database["measurements"]
    ]


CASES = [
    ["wrapping"],
    ["no-wrap", "wrapping"],
    ["bsp-8-tiles.json"],
    ["repeated-gemm.json"],
    ["entry-skew.json", "entry-skew.json"],
]


@pytest.mark.parametrize("names", CASES, ids=["+".join(c) for c in CASES])
def test_calibrate_answers_as_the_command(
    command: Command, profile_files: dict[str, Path], names: list[str], tmp_path: Path
) -> None:
    paths = [profile_files[name] for name in names]
    expected_text = command.run("calibrate", "--target", "t1", "--build-id", "b7", *paths)
    expected = json.loads(expected_text)
    # Paths and profiles may be mixed.
    items = [paths[0], *(ostrel.load(path) for path in paths[1:])]
    database = ostrel.calibrate(items, target="t1", build_id="b7")
    assert (database.schema_version, database.target, database.build_id, database.clock_hz) == (
        expected["schema_version"],
        expected["target"],
        expected["build_id"],
        expected["clock_hz"],
    )
    frame = database.to_frame()
    assert len(database) == len(frame) == len(expected["measurements"])
    rows = [
        {k: (v.item() if isinstance(v, np.generic) else v) for k, v in row.items()}
        for row in frame.to_dict("records")
    ]
    assert rows == measurement_rows(expected)
    assert frame["samples"].dtype == np.uint64 and frame["median_cycles"].dtype == np.uint32

    # Saved, it is the command's file byte for byte, and reads back equal.
    saved = tmp_path / "calibration.json"
    database.save(saved)
    assert saved.read_text() == expected_text
    assert ostrel.load_calibration(saved) == database


def test_one_profile_need_not_be_a_list(profile_files: dict[str, Path]) -> None:
    path = profile_files["one-tile"]
    assert ostrel.calibrate(path, target="t", build_id="b") == ostrel.calibrate(
        [ostrel.load(path)], target="t", build_id="b"
    )


def test_calibration_refusals(command: Command, tmp_path: Path) -> None:
    with pytest.raises(ostrel.Error) as raised:
        ostrel.calibrate([], target="t", build_id="b")
    assert str(raised.value) == "at least one profile is required"

    slow = tmp_path / "slow.json"
    command.run("generate", "--tiles", 2, "--samples", 10, "--clock-hz", 1000, "-o", slow)
    fast = tmp_path / "fast.json"
    command.run("generate", "--tiles", 2, "--samples", 10, "-o", fast)
    refused = command.refusal("calibrate", "--target", "t", "--build-id", "b", slow, fast)
    with pytest.raises(ostrel.Error) as raised:
        ostrel.calibrate([slow, fast], target="t", build_id="b")
    assert str(raised.value) == refused.message == "profile clock frequencies differ"

    with pytest.raises(OSError):
        ostrel.calibrate([tmp_path / "missing.json"], target="t", build_id="b")


def test_load_calibration_refusals(tmp_path: Path) -> None:
    with pytest.raises(OSError, match="missing.json"):
        ostrel.load_calibration(tmp_path / "missing.json")
    bad = tmp_path / "bad.json"
    bad.write_text('{"schema_version": 2}')
    with pytest.raises(ostrel.Error, match=f"^{bad}: "):
        ostrel.load_calibration(bad)
    database = ostrel.calibrate(ostrel.generate(tiles=2, samples=10), target="t", build_id="b")
    with pytest.raises(OSError, match="it is a directory"):
        database.save(tmp_path)

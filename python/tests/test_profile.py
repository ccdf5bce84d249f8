"""Profiles: loading, generating, saving, and the samples and metadata frames, checked against the
report files themselves and against what the command reads from them."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import ostrel

from conftest import GENERATED, Command

KINDS = ["exchange", "compute", "synchronization", "idle"]


def report_rows(path: Path) -> list[dict]:
    """Every sample of the report file, flattened, in report order."""
    report = json.loads(path.read_text())
    rows = []
    for tile in report["tiles"]:
        for sample in tile["samples"]:
            step = sample["step"]
            rows.append(
                {
                    "tile": tile["physical_tile"],
                    "start_cycle": sample["start_cycle"],
                    "end_cycle": sample["end_cycle"],
                    "kind": step["kind"],
                    "kernel": step.get("kernel", ""),
                    "operation": step.get("operation", ""),
                    "phase": step.get("phase", 0),
                    "epoch": step.get("epoch", 0),
                    "local_index": step.get("local_index", 0),
                    "metadata": [(e["name"], e["value"]) for e in step.get("metadata", [])],
                }
            )
    return rows


def test_properties_match_the_commands_info(command: Command, profile_file: Path) -> None:
    profile = ostrel.load(profile_file)
    info = command.json("info", profile_file)
    assert (profile.clock_hz, profile.tile_count, profile.sample_count) == (
        info["clock_hz"],
        info["tile_count"],
        info["sample_count"],
    )


def test_generate_gives_the_commands_report(profile_files: dict[str, Path]) -> None:
    args = GENERATED["wrapping"]
    generated = ostrel.generate(
        tiles=int(args[1]), samples=int(args[3]), seed=int(args[5])
    ).samples(metadata=["block", "reason"])
    loaded = ostrel.load(profile_files["wrapping"]).samples(metadata=["block", "reason"])
    pd.testing.assert_frame_equal(generated, loaded)


def test_load_takes_str_and_path_alike(profile_files: dict[str, Path]) -> None:
    path = profile_files["one-tile"]
    pd.testing.assert_frame_equal(
        ostrel.load(str(path)).samples(), ostrel.load(Path(path)).samples()
    )


def test_samples_hold_the_reports_fields(profile_file: Path) -> None:
    frame = ostrel.load(profile_file).samples()
    rows = report_rows(profile_file)
    assert len(frame) == len(rows)
    assert list(frame.index) == list(range(len(rows)))
    for column in ["tile", "start_cycle", "end_cycle", "phase", "epoch", "local_index"]:
        assert frame[column].tolist() == [row[column] for row in rows], column
    for column in ["kind", "kernel", "operation"]:
        assert frame[column].astype(str).tolist() == [row[column] for row in rows], column


def test_samples_column_types() -> None:
    frame = ostrel.generate(tiles=3, samples=20, seed=2).samples(metadata=["block"])
    expected = {
        "tile": np.uint32,
        "start_cycle": np.uint32,
        "end_cycle": np.uint32,
        "offset": np.uint64,
        "duration": np.uint32,
        "phase": np.uint32,
        "epoch": np.uint32,
        "local_index": np.uint32,
    }
    assert list(frame.columns) == [
        "tile", "start_cycle", "end_cycle", "offset", "duration", "kind", "kernel", "operation",
        "phase", "epoch", "local_index", "block",
    ]  # fmt: skip
    for column, dtype in expected.items():
        assert frame[column].dtype == dtype, column
    for column in ["kind", "kernel", "operation", "block"]:
        assert isinstance(frame[column].dtype, pd.CategoricalDtype), column
    assert list(frame["kind"].cat.categories) == KINDS
    # The texts share one pool: a kernel's code is its id, the same in every text column.
    assert frame["kernel"].cat.categories is frame["operation"].cat.categories


def test_empty_profile_frames_keep_their_types(tmp_path: Path) -> None:
    path = tmp_path / "empty.json"
    path.write_text('{"clock_hz": 1000, "tiles": [{"physical_tile": 4, "samples": []}]}')
    profile = ostrel.load(path)
    assert (profile.tile_count, profile.sample_count) == (1, 0)
    frame = profile.samples(metadata=["block"])
    assert len(frame) == 0 and frame["offset"].dtype == np.uint64
    assert len(profile.metadata()) == 0 and profile.metadata()["sample"].dtype == np.int64
    assert profile.query().matched_sample_count == 0
    assert profile.query().groups.empty


@pytest.mark.parametrize("shared_clock", [False, True])
def test_offsets_and_durations_are_the_commands(
    command: Command, profile_file: Path, shared_clock: bool
) -> None:
    # Listing every sample, the command gives each visible one's place on the common axis, in
    # its order: longest first, then by tile, then by offset, then report order.
    frame = ostrel.load(profile_file).samples(shared_clock=shared_clock)
    args = ["query", profile_file, "--samples", len(frame) + 1]
    listed = command.json(*args, *(["--shared-clock"] if shared_clock else []))["samples"]
    visible = frame[frame["duration"] > 0].copy()
    visible["row"] = visible.index
    visible = visible.sort_values(
        ["duration", "tile", "offset", "row"], ascending=[False, True, True, True]
    )
    assert len(listed) == len(visible)
    assert visible["tile"].tolist() == [s["physical_tile"] for s in listed]
    assert visible["offset"].tolist() == [s["offset"] for s in listed]
    assert visible["duration"].tolist() == [s["duration"] for s in listed]


def test_metadata_frame_lists_every_entry(profile_file: Path) -> None:
    profile = ostrel.load(profile_file)
    frame = profile.metadata()
    rows = report_rows(profile_file)
    expected = [(i, n, v) for i, row in enumerate(rows) for n, v in row["metadata"]]
    assert list(
        zip(frame["sample"].tolist(), frame["name"].astype(str), frame["value"].astype(str))
    ) == expected
    assert frame["sample"].dtype == np.int64
    assert isinstance(frame["name"].dtype, pd.CategoricalDtype)


def test_metadata_columns_take_the_first_entry_of_a_name(tmp_path: Path) -> None:
    report = {
        "clock_hz": 1000,
        "tiles": [
            {
                "physical_tile": 0,
                "samples": [
                    sample(0, 10, [("block", "1"), ("block", "2"), ("reason", "x")]),
                    sample(10, 20, [("reason", "y")]),
                    sample(20, 30, []),
                ],
            }
        ],
    }
    path = tmp_path / "duplicates.json"
    path.write_text(json.dumps(report))
    frame = ostrel.load(path).samples(metadata=["block", "reason", "absent"])
    assert frame["block"].tolist()[0] == "1"
    assert frame["block"].isna().tolist() == [False, True, True]
    assert frame["reason"].tolist()[:2] == ["x", "y"]
    assert frame["absent"].isna().all()


def sample(start: int, end: int, metadata: list[tuple[str, str]]) -> dict:
    return {
        "start_cycle": start,
        "end_cycle": end,
        "step": {"kind": "compute", "metadata": [{"name": n, "value": v} for n, v in metadata]},
    }


def test_metadata_names_that_are_refused() -> None:
    profile = ostrel.generate(tiles=1, samples=5)
    with pytest.raises(ostrel.Error, match="'phase' is also a column"):
        profile.samples(metadata=["phase"])
    with pytest.raises(ostrel.Error, match="must not repeat"):
        profile.samples(metadata=["block", "block"])
    with pytest.raises(TypeError):
        profile.samples(metadata=[3])


def test_save_writes_what_the_command_reads(command: Command, tmp_path: Path) -> None:
    profile = ostrel.generate(tiles=4, samples=30, seed=5)
    path = tmp_path / "saved.json"
    profile.save(path)
    assert command.json("query", path, "--group-by", "tile") == command.json(
        "query", generated_file(command, tmp_path, 4, 30, 5), "--group-by", "tile"
    )
    pd.testing.assert_frame_equal(ostrel.load(path).samples(), profile.samples())


def test_binary_files_round_trip_whatever_their_name(tmp_path: Path) -> None:
    profile = ostrel.generate(tiles=3, samples=40, seed=2)
    for name, format in [("p.ostrel", None), ("p.bin", "binary"), ("p.json", "binary")]:
        path = tmp_path / name
        profile.save(path, format=format)
        assert path.read_bytes()[:8] == b"OSTRELTB"
        loaded = ostrel.load(path)
        pd.testing.assert_frame_equal(loaded.samples(), profile.samples())
        assert loaded.query(group_by="tile").groups.equals(profile.query(group_by="tile").groups)


def generated_file(command: Command, folder: Path, tiles: int, samples: int, seed: int) -> Path:
    path = folder / f"generated-{tiles}-{samples}-{seed}.json"
    command.run("generate", "--tiles", tiles, "--samples", samples, "--seed", seed, "-o", path)
    return path


def test_save_replaces_a_file_whole_or_not_at_all(tmp_path: Path) -> None:
    profile = ostrel.generate(tiles=2, samples=10)
    with pytest.raises(OSError, match="it is a directory"):
        profile.save(tmp_path)
    missing = tmp_path / "no-such-folder" / "profile.json"
    with pytest.raises(OSError, match="cannot create a file beside"):
        profile.save(missing)
    assert not missing.parent.exists()
    with pytest.raises(ostrel.Error, match="format must be one of json, binary"):
        profile.save(tmp_path / "p.json", format="yaml")
    assert os.listdir(tmp_path) == []


REFUSED_FILES = [
    ("not-json.json", "{"),
    ("empty.json", ""),
    ("wrong-type.json", '{"clock_hz": "fast", "tiles": []}'),
    ("too-large.json",
     '{"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 0, '
     '"end_cycle": 4294967296, "step": {"kind": "compute"}}]}]}'),
    ("unknown-kind.json",
     '{"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 0, '
     '"end_cycle": 1, "step": {"kind": "sleeping"}}]}]}'),
]  # fmt: skip


@pytest.mark.parametrize("name,content", REFUSED_FILES, ids=[n for n, _ in REFUSED_FILES])
def test_refused_files_raise_the_commands_message(
    command: Command, tmp_path: Path, name: str, content: str
) -> None:
    path = tmp_path / name
    path.write_text(content)
    refused = command.refusal("info", path)
    with pytest.raises(ostrel.Error) as raised:
        ostrel.load(path)
    assert str(raised.value) == refused.message
    assert isinstance(raised.value, ValueError)


def test_unreadable_files_raise_oserror(command: Command, tmp_path: Path) -> None:
    for path in [tmp_path / "missing.json", tmp_path]:
        refused = command.refusal("info", path)
        with pytest.raises(OSError) as raised:
            ostrel.load(path)
        assert str(raised.value) == refused.message
        assert not isinstance(raised.value, ostrel.Error)


GIL_CHECK = """
import sys, threading, ostrel
fifo, source = sys.argv[1], sys.argv[2]
content = open(source, "rb").read()
loaded = {}
thread = threading.Thread(target=lambda: loaded.setdefault("profile", ostrel.load(fifo)))
thread.start()
with open(fifo, "wb") as out:
    out.write(content)
thread.join()
print(loaded["profile"].sample_count)
"""


def test_loading_releases_the_gil(profile_files: dict[str, Path], tmp_path: Path) -> None:
    # The load reads a pipe that only this process's main thread fills: were the GIL held while
    # loading, the main thread could never write and the two would wait for each other forever.
    fifo = tmp_path / "profile.fifo"
    os.mkfifo(fifo)
    source = profile_files["no-wrap"]
    done = subprocess.run(
        [sys.executable, "-c", GIL_CHECK, str(fifo), str(source)],
        capture_output=True, text=True, timeout=120, check=False,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) == ostrel.load(source).sample_count

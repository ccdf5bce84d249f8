"""Profile.query and Profile.roles against ``ostrel query`` and ``ostrel roles`` with the same
options on the same file: every header value, group and listed sample, field for field."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import ostrel

from conftest import Command


@dataclass
class Case:
    name: str
    kwargs: dict = field(default_factory=dict)
    args: list = field(default_factory=list)


QUERIES = [
    Case("default"),
    Case("by tile with samples", {"group_by": "tile", "samples": 5}, ["--group-by", "tile", "--samples", 5]),
    Case("by kind", {"group_by": "kind"}, ["--group-by", "kind"]),
    Case("by operation, sorted by name", {"group_by": "operation", "sort": "name"},
         ["--group-by", "operation", "--sort", "name"]),
    Case("by phase, three", {"group_by": "phase", "limit": 3, "sort": "work-cycles"},
         ["--group-by", "phase", "--limit", 3, "--sort", "work-cycles"]),
    Case("by metadata", {"group_by": "metadata", "metadata_key": "block", "sort": "samples"},
         ["--group-by", "metadata", "--metadata-key", "block", "--sort", "samples"]),
    Case("a window", {"start": 20_000, "end": 60_000, "samples": 5},
         ["--from", 20_000, "--to", 60_000, "--samples", 5]),
    Case("from a cycle on, by phase", {"start": 90_000, "group_by": "phase"},
         ["--from", 90_000, "--group-by", "phase"]),
    Case("up to a cycle", {"end": 5_000, "group_by": "tile", "samples": 3},
         ["--to", 5_000, "--group-by", "tile", "--samples", 3]),
    Case("maximum cycles", {"sort": "maximum_cycles", "samples": 3},
         ["--sort", "maximum-cycles", "--samples", 3]),
    Case("compute only", {"kind": "compute", "samples": 2}, ["--kind", "compute", "--samples", 2]),
    Case("no kernel", {"kernel": "", "group_by": "operation"},
         ["--kernel", "", "--group-by", "operation"]),
    Case("operation text", {"operation": "layer_1", "group_by": "kernel"},
         ["--operation", "layer_1"]),
    Case("tiles and phases", {"tile": [0, 2, 9], "phase": 1, "group_by": "tile"},
         ["--tile", 0, "--tile", 2, "--tile", 9, "--phase", 1, "--group-by", "tile"]),
    Case("one tile", {"tile": 9, "samples": 4}, ["--tile", 9, "--samples", 4]),
    Case("meta list", {"meta": ["block", "reason=Halo"], "group_by": "kind"},
         ["--meta", "block", "--meta", "reason=Halo", "--group-by", "kind"]),
    Case("meta dict", {"meta": {"block": 3, "reason": None}, "samples": 3},
         ["--meta", "block=3", "--meta", "reason", "--samples", 3]),
    Case("meta text", {"meta": "block=0"}, ["--meta", "block=0"]),
    Case("at a cycle", {"at": 20_000, "group_by": "tile", "samples": 10},
         ["--at", 20_000, "--group-by", "tile", "--samples", 10]),
    Case("shared clock", {"shared_clock": True, "group_by": "phase", "samples": 3},
         ["--shared-clock", "--group-by", "phase", "--samples", 3]),
    Case("nothing matches", {"kernel": "no such kernel", "samples": 3},
         ["--kernel", "no such kernel", "--samples", 3]),
    Case("limit zero", {"limit": 0}, ["--limit", 0]),
]  # fmt: skip

HEADER = [
    "clock_hz",
    "tile_count",
    "sample_count",
    "matched_sample_count",
    "profile_span_cycles",
    "profile_span_ms",
    "at_offset",
]


def records(frame: pd.DataFrame) -> list[dict]:
    """The frame's rows as plain Python values, as JSON would read them."""
    return [
        {k: (v.item() if isinstance(v, np.generic) else v) for k, v in row.items()}
        for row in frame.to_dict("records")
    ]


@pytest.mark.parametrize("case", QUERIES, ids=[c.name for c in QUERIES])
def test_query_answers_as_the_command(command: Command, profile_file: Path, case: Case) -> None:
    expected = command.json("query", profile_file, *case.args)
    answer = ostrel.load(profile_file).query(**case.kwargs)
    assert {name: getattr(answer, name) for name in HEADER} == {
        name: expected[name] for name in HEADER
    }
    if expected["groups"]:
        assert list(answer.groups.columns) == list(expected["groups"][0])
    if expected["samples"]:
        assert list(answer.samples.columns) == list(expected["samples"][0])
    assert records(answer.groups) == expected["groups"]
    assert records(answer.samples) == expected["samples"]


def test_query_frames_keep_their_types_when_empty() -> None:
    answer = ostrel.generate(tiles=2, samples=10).query(kernel="none", samples=5)
    assert answer.matched_sample_count == 0
    assert list(answer.groups.columns) == [
        "name", "dimensions", "sample_count", "tile_count", "phase_count", "phase_cycles",
        "phase_ms", "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
        "p95_cycles", "maximum_cycles", "first_offset", "last_offset",
    ]  # fmt: skip
    assert list(answer.samples.columns) == [
        "physical_tile", "offset", "duration", "phase", "epoch", "kind", "operation", "kernel",
        "metadata",
    ]  # fmt: skip
    types = answer.groups.dtypes
    assert types["sample_count"] == np.uint64 and types["p95_cycles"] == np.uint32
    assert types["phase_ms"] == np.float64 and types["first_offset"] == np.uint64
    assert answer.samples.dtypes["offset"] == np.uint64
    assert answer.samples.dtypes["duration"] == np.uint32


ROLES = [
    Case("default"),
    Case("by kernel", {"group_by": "kernel"}, ["--group-by", "kernel"]),
    Case("a window", {"start": 10_000, "end": 40_000, "kind": "exchange"},
         ["--from", 10_000, "--to", 40_000, "--kind", "exchange"]),
    Case("exchange by kind", {"kind": "exchange", "group_by": "kind"},
         ["--kind", "exchange", "--group-by", "kind"]),
    Case("by tile", {"group_by": "tile"}, ["--group-by", "tile"]),
    Case("by phase", {"group_by": "phase", "tile": [0, 1]},
         ["--group-by", "phase", "--tile", 0, "--tile", 1]),
    Case("by operation", {"group_by": "operation", "kind": "exchange"},
         ["--group-by", "operation", "--kind", "exchange"]),
    Case("by metadata", {"group_by": "metadata", "metadata_key": "reason"},
         ["--group-by", "metadata", "--metadata-key", "reason"]),
    Case("filtered", {"meta": {"reason": "Halo"}, "at": 5_000, "shared_clock": True},
         ["--meta", "reason=Halo", "--at", 5_000, "--shared-clock"]),
    Case("nothing matches", {"operation": "no such operation"},
         ["--operation", "no such operation"]),
]  # fmt: skip


@pytest.mark.parametrize("case", ROLES, ids=[c.name for c in ROLES])
def test_roles_answer_as_the_command(command: Command, profile_file: Path, case: Case) -> None:
    expected = command.json("roles", profile_file, "--sort", "name", *case.args)
    frame = ostrel.load(profile_file).roles(**case.kwargs)

    def flat(entry: dict) -> dict:
        return {
            "name": entry["name"],
            "sample_count": entry["sample_count"],
            "window_cycles": entry["window_cycles"],
            **entry["cycles"],
            **entry["exclusive_cycles"],
        }

    assert records(frame) == [flat(group) for group in expected["groups"]]
    assert frame.attrs["total"] == flat(expected["total"])
    assert list(frame.columns) == [
        "name", "sample_count", "window_cycles", "send", "receive", "simultaneous",
        "partner_busy", "idle", "send_only", "receive_only", "send_and_receive",
        "partner_busy_only",
    ]  # fmt: skip
    parts = ["send_only", "receive_only", "send_and_receive", "partner_busy_only", "idle"]
    assert (frame[parts].sum(axis=1) == frame["window_cycles"]).all()
    for column in frame.columns[1:]:
        assert frame[column].dtype == np.uint64, column


ARGUMENT_ERRORS = [
    ({"kind": "sleeping"}, ostrel.Error,
     "kind must be one of exchange, compute, synchronization, idle; not 'sleeping'"),
    ({"group_by": "colour"}, ostrel.Error,
     "group_by must be one of kind, kernel, operation, phase, tile, metadata; not 'colour'"),
    ({"sort": "size"}, ostrel.Error,
     "sort must be one of phase-cycles, work-cycles, maximum-cycles, samples, name; not 'size'"),
    ({"tile": -1}, ostrel.Error, "tile must be a number from 0 to 4,294,967,295; not -1"),
    ({"phase": [1, 2**32]}, ostrel.Error,
     "phase must be a number from 0 to 4,294,967,295; not 4294967296"),
    ({"limit": -2}, ostrel.Error, "limit must be a number from 0 to"),
    ({"tile": "3"}, TypeError, "tile must be an int or a list of ints, not str"),
    ({"at": 1.5}, TypeError, "at must be an int, not float"),
    ({"samples": True}, TypeError, "samples must be an int, not bool"),
    ({"meta": [3]}, TypeError, "meta must be a str, not int"),
    ({"meta": {"block": 1.0}}, TypeError, "meta value of 'block' must be a str, an int or None"),
    ({"kernel": 7}, TypeError, "kernel must be a str, not int"),
    ({"shared_clock": 1}, TypeError, "shared_clock must be a bool, not int"),
    ({"start": 10, "end": 10}, ostrel.Error, "end 10 must lie above start 10"),
    ({"end": -1}, ostrel.Error, "end must be a number from 0 to"),
    ({"start": "10"}, TypeError, "start must be an int, not str"),
    ({"group_by": "metadata"}, ostrel.Error, "group_by 'metadata' needs metadata_key"),
    ({"metadata_key": "block"}, ostrel.Error, "metadata_key is only for group_by 'metadata'"),
    ({"threads": 0}, ostrel.Error, "threads must be a number from 1 to 4,096; not 0"),
    ({"threads": 2.0}, TypeError, "threads must be an int, not float"),
]  # fmt: skip


@pytest.mark.parametrize(
    "kwargs,error,message", ARGUMENT_ERRORS, ids=[str(k) for k, _, _ in ARGUMENT_ERRORS]
)
def test_refused_arguments(kwargs: dict, error: type, message: str) -> None:
    profile = ostrel.generate(tiles=2, samples=10)
    with pytest.raises(error) as raised:
        profile.query(**kwargs)
    assert str(raised.value).startswith(message)


def test_numpy_integers_and_sets_are_numbers() -> None:
    profile = ostrel.generate(tiles=4, samples=20)
    expected = profile.query(tile=[1, 3], phase=2, at=100, group_by="tile")
    answer = profile.query(tile={np.uint32(1), np.int64(3)}, phase=np.int8(2), at=np.uint64(100),
                           group_by="tile")  # fmt: skip
    pd.testing.assert_frame_equal(answer.groups, expected.groups)


def test_query_on_threads_answers_as_on_one() -> None:
    # Large enough to be scanned in stretches, one per thread.
    profile = ostrel.generate(tiles=40, samples=14_000, drift=True)
    for kwargs in ({"samples": 7}, {"group_by": "tile", "samples": 3}):
        one = profile.query(threads=1, **kwargs)
        for threads in (2, 5):
            answer = profile.query(threads=threads, **kwargs)
            pd.testing.assert_frame_equal(answer.groups, one.groups)
            pd.testing.assert_frame_equal(answer.samples, one.samples)
            assert answer.matched_sample_count == one.matched_sample_count

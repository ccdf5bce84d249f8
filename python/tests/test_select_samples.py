"""Profile.select_samples against ``ostrel samples`` with the same options on the same file: the
chosen samples, in the same order, field for field, and their columns' types."""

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


SELECTIONS = [
    Case("every sample, longest first", {}, ["--all"]),
    Case("the command's default limit", {"limit": 20}, []),
    Case("earliest first", {"order": "offset", "limit": 30}, ["--sort", "offset", "--limit", 30]),
    Case("two per tile", {"per": "tile", "per_limit": 2}, ["--per", "tile", 2, "--all"]),
    Case("one per kernel, five in all", {"per": "kernel", "limit": 5},
         ["--per", "kernel", 1, "--limit", 5]),
    Case("three per phase, earliest", {"per": "phase", "per_limit": 3, "order": "offset"},
         ["--per", "phase", 3, "--sort", "offset", "--all"]),
    Case("a window", {"start": 20_000, "end": 60_000, "limit": 40},
         ["--from", 20_000, "--to", 60_000, "--limit", 40]),
    Case("compute on two tiles", {"kind": "compute", "tile": [0, 2], "limit": 15},
         ["--kind", "compute", "--tile", 0, "--tile", 2, "--limit", 15]),
    Case("metadata filter, shared clock", {"meta": "block", "shared_clock": True},
         ["--meta", "block", "--shared-clock", "--all"]),
    Case("nothing matches", {"kernel": "no such kernel"}, ["--kernel", "no such kernel", "--all"]),
    Case("limit zero", {"limit": 0}, ["--limit", 0]),
]  # fmt: skip

FIELDS = ["physical_tile", "offset", "duration", "phase", "epoch", "kind", "kernel", "operation"]


@pytest.mark.parametrize("case", SELECTIONS, ids=[c.name for c in SELECTIONS])
def test_select_samples_chooses_as_the_command(
    command: Command, profile_file: Path, case: Case
) -> None:
    expected = command.json("samples", profile_file, *case.args)["samples"]
    frame = ostrel.load(profile_file).select_samples(**case.kwargs)
    assert list(frame.columns) == FIELDS
    got = [
        {k: (v.item() if isinstance(v, np.generic) else v) for k, v in row.items()}
        for row in frame.to_dict("records")
    ]
    assert got == [{k: sample[k] for k in FIELDS} for sample in expected]


def test_columns_are_typed_and_rows_are_those_of_samples() -> None:
    profile = ostrel.generate(tiles=6, samples=80, seed=5)
    chosen = profile.select_samples(per="kernel", per_limit=2, metadata=["block", "reason"])
    assert chosen.index.name == "sample"
    assert not chosen.empty
    types = {
        "physical_tile": np.uint32, "offset": np.uint64, "duration": np.uint32,
        "phase": np.uint32, "epoch": np.uint32,
    }  # fmt: skip
    for name, dtype in types.items():
        assert chosen[name].dtype == dtype, name
    for name in ["kind", "kernel", "operation", "block", "reason"]:
        assert isinstance(chosen[name].dtype, pd.CategoricalDtype), name
    # Each chosen row is the sample of that row number in samples(), without a window.
    every = profile.samples(metadata=["block", "reason"]).loc[chosen.index]
    every = every.rename(columns={"tile": "physical_tile"})
    for name in ["physical_tile", "offset", "duration", "phase", "epoch"]:
        assert (chosen[name].to_numpy() == every[name].to_numpy()).all(), name
    for name in ["kind", "kernel", "operation", "block", "reason"]:
        assert chosen[name].astype(object).equals(every[name].astype(object)), name
    assert chosen.attrs["matched_sample_count"] == profile.sample_count
    assert chosen.groupby("kernel", observed=True).size().max() <= 2


def test_matched_count_is_the_querys_and_empty_frames_keep_their_types() -> None:
    profile = ostrel.generate(tiles=3, samples=40)
    chosen = profile.select_samples(kind="compute", limit=3)
    assert len(chosen) == 3
    assert chosen.attrs["matched_sample_count"] == profile.query(kind="compute").matched_sample_count
    empty = profile.select_samples(kernel="none", metadata="block")
    assert empty.empty
    assert list(empty.columns) == FIELDS + ["block"]
    assert empty["offset"].dtype == np.uint64
    assert isinstance(empty["kind"].dtype, pd.CategoricalDtype)
    assert empty.attrs["matched_sample_count"] == 0


ARGUMENT_ERRORS = [
    ({"order": "size"}, ostrel.Error, "order must be one of duration, offset; not 'size'"),
    ({"per": "block"}, ostrel.Error, "per must be one of tile, kernel, phase; not 'block'"),
    ({"per": "tile", "per_limit": -1}, ostrel.Error, "per_limit must be a number from 0 to"),
    ({"limit": 1.5}, TypeError, "limit must be an int, not float"),
    ({"metadata": "kernel"}, ostrel.Error,
     "metadata name 'kernel' is also a column of select_samples()"),
    ({"metadata": ["block", "block"]}, ostrel.Error, "metadata names must not repeat"),
    ({"start": 10, "end": 5}, ostrel.Error, "end 5 must lie above start 10"),
]  # fmt: skip


@pytest.mark.parametrize(
    "kwargs,error,message", ARGUMENT_ERRORS, ids=[str(k) for k, _, _ in ARGUMENT_ERRORS]
)
def test_refused_arguments(kwargs: dict, error: type, message: str) -> None:
    profile = ostrel.generate(tiles=2, samples=10)
    with pytest.raises(error) as raised:
        profile.select_samples(**kwargs)
    assert str(raised.value).startswith(message)

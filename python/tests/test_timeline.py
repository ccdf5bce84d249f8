"""Profile.timeline: its bars are the matched samples clipped to the window, its rows the tiles
the command's picture shows, and its window refused where the command refuses one."""

from __future__ import annotations

import re
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.collections import PolyCollection

import ostrel
from ostrel import _core
from ostrel._query import make_query
from ostrel._timeline import KIND_COLOURS

from conftest import Command

KINDS = ["exchange", "compute", "synchronization", "idle"]

WINDOWS = [
    ({}, None, None),
    ({"kind": "compute"}, None, None),
    ({"tile": [0, 3]}, 1_000, 60_000),
    ({"meta": "reason"}, 30_000, None),
    ({"shared_clock": True}, None, 90_000),
]


def expected_bars(profile: ostrel.Profile, filters: dict, first: int, last: int) -> set:
    listed = profile.query(**filters, samples=profile.sample_count).samples
    bars = set()
    for s in listed.itertuples():
        start, end = max(s.offset, first), min(s.offset + s.duration, last)
        if start < end:
            bars.add((s.physical_tile, s.kind, float(start), float(end - start)))
    return bars


@pytest.mark.parametrize("filters,start,end", WINDOWS)
def test_every_wide_sample_is_a_bar_of_its_own(
    profile_files: dict[str, Path], filters: dict, start: int | None, end: int | None
) -> None:
    profile = ostrel.load(profile_files["wrapping"])
    span = profile._table.profile_span(filters.get("shared_clock", False))
    first, last = start or 0, end or span
    bars = _core.timeline_bars(
        profile._table, make_query(**filters), start=first, end=last, columns=800, merge_below=0.0
    )
    rows = bars["rows"]
    drawn = {
        (int(rows[r]), KINDS[k], s, w)
        for r, k, s, w in zip(bars["row"], bars["kind"], bars["start"], bars["width"])
    }
    expected = expected_bars(profile, filters, first, last)
    assert not bars["merged"].any()
    assert drawn == expected
    assert bars["samples"] == len(expected) == len(bars["row"])


def test_narrow_samples_are_merged_per_row_and_kind(profile_files: dict[str, Path]) -> None:
    profile = ostrel.load(profile_files["no-wrap"])
    span = profile._table.profile_span(False)
    columns = 50
    bars = _core.timeline_bars(
        profile._table, make_query(), start=0, end=span, columns=columns, merge_below=1e9
    )
    assert bars["merged"].all()
    assert bars["samples"] == (profile.samples()["duration"] > 0).sum()
    cycles_per_column = span / columns
    for row in range(len(bars["rows"])):
        mine = np.flatnonzero(bars["row"] == row)
        spans = sorted(zip(bars["start"][mine], bars["width"][mine]))
        # Runs of whole columns that neither overlap nor leave the window; the tiles here run
        # without gaps, so together they cover it.
        covered = 0.0
        for (s, w), following in zip(spans, spans[1:] + [(float(span), 0.0)]):
            assert s + w <= following[0] + 1e-6
            assert round(w / cycles_per_column, 6).is_integer()
            covered += w
        assert covered == pytest.approx(span)


def test_rows_are_the_tiles_of_the_commands_picture(
    command: Command, profile_file: Path
) -> None:
    profile = ostrel.load(profile_file)
    for filters, args in [({}, []), ({"tile": [3, 1, 99]}, ["--tile", 3, "--tile", 1, "--tile", 99])]:
        svg = command.run("timeline", profile_file, *args)
        labels = re.findall(r'<text class="label"[^>]*>tile (\d+)<', svg)
        ax = profile.timeline(**filters)
        shown = [t.get_text() for t in ax.get_yticklabels()]
        if len(labels) <= 40:
            assert shown == [f"tile {label}" for label in labels]
        plt.close(ax.figure)


def test_drawing_colours_bars_by_kind(profile_files: dict[str, Path]) -> None:
    profile = ostrel.load(profile_files["bsp-8-tiles.json"])
    fig, ax = plt.subplots(figsize=(8, 3))
    assert profile.timeline(ax, kind="exchange", start=0, end=50_000, merge_below=0) is ax
    collections = [c for c in ax.collections if isinstance(c, PolyCollection)]
    assert collections
    exchange = np.array(plt.matplotlib.colors.to_rgba(KIND_COLOURS[0]))
    for collection in collections:
        assert np.allclose(collection.get_facecolor()[0], exchange)
    assert sum(len(c.get_paths()) for c in collections) == len(
        expected_bars(profile, {"kind": "exchange"}, 0, 50_000)
    )
    assert ax.get_xlim() == (0, 50_000)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == KINDS
    plt.close(fig)


def test_window_refusals(command: Command, profile_files: dict[str, Path]) -> None:
    path = profile_files["one-tile"]
    profile = ostrel.load(path)
    span = profile._table.profile_span(False)
    cases = [
        ({"start": 10, "end": 10}, ["--from", 10, "--to", 10]),
        ({"end": 0}, ["--to", 0]),
        ({"start": span}, ["--from", span]),
        ({"start": span + 5}, ["--from", span + 5]),
    ]
    for kwargs, args in cases:
        # The command's message, its options --from and --to named start and end.
        refused = command.refusal("timeline", path, *args)
        with pytest.raises(ostrel.Error) as raised:
            profile.timeline(**kwargs)
        assert str(raised.value) == refused.message.replace("--from", "start").replace(
            "--to", "end"
        )
    with pytest.raises(ostrel.Error, match="merge_below must be 0 or more pixels"):
        profile.timeline(merge_below=-1)
    plt.close("all")

"""Profiles: loading, generating and saving them, their samples and metadata as DataFrames, and
the questions the ``ostrel`` command answers, asked from Python."""

from __future__ import annotations

import os
from collections.abc import Iterable, Sequence
from functools import cached_property
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from ostrel import _core
from ostrel._query import (
    SAMPLE_GROUPS,
    SAMPLE_ORDERS,
    MetaFilter,
    check_number,
    choice,
    make_query,
)

if TYPE_CHECKING:
    from matplotlib.axes import Axes

#: The most threads a query may be asked to scan on.
_MOST_THREADS = 4096

#: The step kinds in the order of their codes, as the command writes them.
KIND_NAMES = ("exchange", "compute", "synchronization", "idle")
KIND_DTYPE = pd.CategoricalDtype(categories=list(KIND_NAMES))

#: The columns of ``Profile.select_samples()`` before any metadata column, in order: the names of
#: ``ostrel samples --format csv``.
SELECTED_SAMPLE_COLUMNS = (
    "physical_tile",
    "offset",
    "duration",
    "phase",
    "epoch",
    "kind",
    "kernel",
    "operation",
)

#: The columns of ``Profile.samples()`` before any metadata column, in order.
SAMPLE_COLUMNS = (
    "tile",
    "start_cycle",
    "end_cycle",
    "offset",
    "duration",
    "kind",
    "kernel",
    "operation",
    "phase",
    "epoch",
    "local_index",
)


def _metadata_names(
    metadata: Sequence[str] | str | None, columns: Sequence[str], method: str
) -> list[str]:
    """Returns the metadata names asked for as columns, checked against the method's own."""
    names = [metadata] if isinstance(metadata, str) else list(metadata or [])
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"metadata names must be str, not {type(name).__name__}")
        if name in columns:
            raise _core.Error(f"metadata name {name!r} is also a column of {method}")
    if len(set(names)) != len(names):
        raise _core.Error("metadata names must not repeat")
    return names


def _path(path: str | os.PathLike[str]) -> str:
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"a path must be a str or os.PathLike[str], not {type(text).__name__}")
    if not text:
        raise FileNotFoundError("an empty path names no file")
    # The command reads "-" as standard input and writes it as standard output; here it is a file.
    return os.path.join(".", text) if text == "-" else text


class QueryResult:
    """The answer to one query: the header values as attributes, the groups and the listed
    samples as DataFrames, with the field names of ``ostrel query --format json``.

    Attributes:
        clock_hz: the profile's clock in hertz.
        tile_count: tiles of the profile, those without samples included.
        sample_count: samples of the profile, filtered or not.
        matched_sample_count: samples that passed every filter.
        profile_span_cycles: the profile's span on the common axis, whatever the filters.
        profile_span_ms: the span in milliseconds at the profile's clock.
        at_offset: the query's ``at``, or None.
    """

    clock_hz: int
    tile_count: int
    sample_count: int
    matched_sample_count: int
    profile_span_cycles: int
    profile_span_ms: float
    at_offset: int | None

    def __init__(self, answer: dict[str, Any]) -> None:
        """Wraps the compiled module's answer; use ``Profile.query``."""
        self._group_columns = answer.pop("groups")
        self._sample_columns = answer.pop("samples")
        for name, value in answer.items():
            setattr(self, name, value)

    @cached_property
    def groups(self) -> pd.DataFrame:
        """One row per group in the query's order: ``name``, ``dimensions`` (a dict; phase,
        epoch and physicalTile as ints, metadataKey and metadataValue as str),
        ``sample_count``, ``tile_count``, ``phase_count``, ``phase_cycles``, ``phase_ms``,
        ``work_cycles``, ``average_active_tiles``, ``mean_cycles``, ``p50_cycles``,
        ``p95_cycles``, ``maximum_cycles``, ``first_offset`` and ``last_offset``."""
        return pd.DataFrame(self._group_columns)

    @cached_property
    def samples(self) -> pd.DataFrame:
        """The listed samples, longest first: ``physical_tile``, ``offset``, ``duration``,
        ``phase``, ``epoch``, ``kind``, ``operation``, ``kernel`` and ``metadata`` (a list of
        ``{"name", "value"}`` dicts in stored order)."""
        return pd.DataFrame(self._sample_columns)

    def __repr__(self) -> str:
        return (
            f"<ostrel.QueryResult matched {self.matched_sample_count:,} of "
            f"{self.sample_count:,} samples, {len(self._group_columns['name']):,} groups, "
            f"{len(self._sample_columns['kind']):,} samples listed>"
        )


class Profile:
    """A profile report held as columns: made by ``ostrel.load`` or ``ostrel.generate``, never
    changed afterwards, and safe to share between threads."""

    def __init__(self, table: _core.Table) -> None:
        """Wraps a table of the compiled module; use ``ostrel.load`` or ``ostrel.generate``."""
        if not isinstance(table, _core.Table):
            raise TypeError("a Profile is made by ostrel.load or ostrel.generate")
        self._table = table

    @property
    def clock_hz(self) -> int:
        """The frequency of the tiles' cycle counters, in hertz."""
        return self._table.clock_hz

    @property
    def tile_count(self) -> int:
        """The number of tiles, those without samples included."""
        return self._table.tile_count

    @property
    def sample_count(self) -> int:
        """The number of samples of all tiles."""
        return self._table.sample_count

    def __repr__(self) -> str:
        return (
            f"<ostrel.Profile {self.tile_count:,} tiles, {self.sample_count:,} samples, "
            f"clock {self.clock_hz:,} Hz>"
        )

    def save(self, path: str | os.PathLike[str], format: str | None = None) -> None:
        """Writes the profile to ``path``, replacing the file whole or not at all.

        ``format`` is ``"json"`` (the report as ``ostrel generate`` writes it) or ``"binary"``;
        ``None`` chooses by the extension: ``.ostrel`` is binary, anything else JSON. Raises
        ``OSError`` when the file cannot be written.
        """
        target = _path(path)
        if format is None:
            format = "binary" if target.endswith(".ostrel") else "json"
        if format not in ("json", "binary"):
            raise _core.Error(f"format must be one of json, binary; not {format!r}")
        _core.save(self._table, target, binary=format == "binary")

    @cached_property
    def _text_dtype(self) -> pd.CategoricalDtype:
        # The string pool as categories, so that a text id is the code of its text.
        return pd.CategoricalDtype(categories=pd.Index(self._table.texts(), dtype=object))

    def _texts(self, ids: np.ndarray) -> pd.Categorical:
        return pd.Categorical.from_codes(ids.view(np.int32), dtype=self._text_dtype)

    def samples(
        self, metadata: Sequence[str] | str | None = None, *, shared_clock: bool = False
    ) -> pd.DataFrame:
        """Returns one row per sample, in the profile's order (tile after tile, each tile's
        samples in execution order); the index is the sample's row number.

        Columns: ``tile`` (the physical tile), ``start_cycle`` and ``end_cycle`` (raw counter
        values), ``offset`` and ``duration`` (on the common axis, cropped unless
        ``shared_clock``; a sample with no visible part has duration 0), ``kind``, ``kernel``
        and ``operation`` (categoricals whose codes are the profile's text ids: use
        ``observed=True`` when grouping by them), ``phase``, ``epoch`` and ``local_index``.
        An empty ``kernel`` means a step without a kernel.

        ``metadata`` names metadata entries to add as columns of the same name: the value of the
        sample's first entry of that name, as a categorical, missing where it has none.
        """
        names = _metadata_names(metadata, SAMPLE_COLUMNS, "samples()")
        table = self._table
        columns = table.columns()
        offset, duration = table.placements(shared_clock=bool(shared_clock))
        frame: dict[str, Any] = {
            "tile": np.repeat(columns["tile_physical"], np.diff(columns["tile_sample_begin"]).astype(np.int64)),
            "start_cycle": columns["start_cycle"],
            "end_cycle": columns["end_cycle"],
            "offset": offset,
            "duration": duration,
            "kind": pd.Categorical.from_codes(columns["kind"].view(np.int8), dtype=KIND_DTYPE),
            "kernel": self._texts(columns["kernel"]),
            "operation": self._texts(columns["operation"]),
            "phase": columns["phase"],
            "epoch": columns["epoch"],
            "local_index": columns["local_index"],
        }
        for name in names:
            frame[name] = self._texts(table.metadata_values(name))
        return pd.DataFrame(frame)

    def metadata(self) -> pd.DataFrame:
        """Returns one row per metadata entry of every sample, in sample order and each
        sample's entries in stored order (duplicates included): ``sample`` (the sample's row
        number in ``samples()``), ``name`` and ``value`` (categoricals over the profile's
        texts)."""
        samples, names, values = self._table.metadata_entries()
        return pd.DataFrame(
            {"sample": samples, "name": self._texts(names), "value": self._texts(values)}
        )

    def query(
        self,
        *,
        kind: str | None = None,
        kernel: str | None = None,
        operation: str | None = None,
        tile: int | Iterable[int] | None = None,
        phase: int | Iterable[int] | None = None,
        meta: MetaFilter | None = None,
        at: int | None = None,
        start: int | None = None,
        end: int | None = None,
        shared_clock: bool = False,
        group_by: str = "kernel",
        metadata_key: str | None = None,
        sort: str = "phase-cycles",
        limit: int | None = None,
        samples: int = 0,
        threads: int | None = None,
    ) -> QueryResult:
        """Returns the answer of ``ostrel query`` with the same options.

        Filters: ``kind`` (exchange, compute, synchronization or idle), ``kernel`` (exact;
        ``""`` for samples without a kernel), ``operation`` (a substring), ``tile`` and
        ``phase`` (a number or a list), ``meta`` (``"NAME"``, ``"NAME=VALUE"``, a list of those
        or a dict; every one must hold), ``at`` (samples running at this cycle of the common
        axis). ``start`` and ``end`` (``end`` exclusive), as the command's ``--from`` and
        ``--to`` and ``timeline``'s window: only samples that overlap the window, each cut to
        it, so that durations, phase cycles and work cycles count only the cycles inside; the
        profile's span and sample count stay those of the whole profile. ``shared_clock`` keeps
        the tiles' initial entry span. ``group_by``: kind, kernel, operation, phase, tile or
        metadata (the value of the entry ``metadata_key``, which it needs and which needs it).
        ``sort``: phase-cycles, work-cycles, maximum-cycles, samples or name; ``limit`` keeps
        that many groups; ``samples`` lists that many longest samples. ``threads``, as the
        command's ``--threads``: how many threads scan a large profile, each a stretch of its
        tiles (default one per core); the answer is the same on any number.
        """
        scanning = 0 if threads is None else check_number(threads, "threads", _MOST_THREADS + 1)
        if threads is not None and scanning == 0:
            raise _core.Error(f"threads must be a number from 1 to {_MOST_THREADS:,}; not 0")
        query = make_query(
            kind=kind, kernel=kernel, operation=operation, tile=tile, phase=phase, meta=meta,
            at=at, start=start, end=end, shared_clock=shared_clock, group_by=group_by,
            metadata_key=metadata_key, sort=sort, limit=limit, samples=samples,
        )  # fmt: skip
        return QueryResult(_core.query(self._table, query, scanning))

    def select_samples(
        self,
        *,
        kind: str | None = None,
        kernel: str | None = None,
        operation: str | None = None,
        tile: int | Iterable[int] | None = None,
        phase: int | Iterable[int] | None = None,
        meta: MetaFilter | None = None,
        at: int | None = None,
        start: int | None = None,
        end: int | None = None,
        shared_clock: bool = False,
        order: str = "duration",
        per: str | None = None,
        per_limit: int = 1,
        limit: int | None = None,
        metadata: Sequence[str] | str | None = None,
    ) -> pd.DataFrame:
        """Returns the matched samples themselves, chosen and ordered as ``ostrel samples``
        chooses them with the same options: one row per sample, indexed by the sample's row
        number in ``samples()`` (the index is named ``sample``, as the column of
        ``metadata()``).

        The filters and the window (``start``, ``end``) are those of ``query``. ``order``:
        "duration", longest first, or "offset", earliest first (ties by physical tile, then by
        the other key, then in profile order). ``per`` ("tile", "kernel" or "phase") keeps at
        most ``per_limit`` samples of each tile, kernel or phase and epoch, the first in the
        order; ``limit`` keeps at most that many in all, after those caps (None: every one;
        the command lists 20 unless told otherwise).

        Columns, as ``ostrel samples --format csv`` names them: ``physical_tile``, ``offset``
        and ``duration`` (on the common axis, cut to the window), ``phase``, ``epoch``,
        ``kind``, ``kernel`` and ``operation`` (categoricals, as in ``samples()``).
        ``metadata`` names metadata entries to add as columns of the same name: the value of the
        sample's first entry of that name, missing where it has none.
        ``attrs["matched_sample_count"]`` holds how many samples matched before the caps.
        """
        names = _metadata_names(metadata, SELECTED_SAMPLE_COLUMNS, "select_samples()")
        query = make_query(
            kind=kind, kernel=kernel, operation=operation, tile=tile, phase=phase, meta=meta,
            at=at, start=start, end=end, shared_clock=shared_clock,
        )  # fmt: skip
        sample_order = choice(order, SAMPLE_ORDERS, "order")
        group = None if per is None else choice(per, SAMPLE_GROUPS, "per")
        cap = check_number(per_limit, "per_limit", 2**64)
        most = None if limit is None else check_number(limit, "limit", 2**64)
        table = self._table
        answer = _core.select_samples(table, query, sample_order, group, cap, most)
        rows = answer["row"]
        columns = table.columns()
        frame: dict[str, Any] = {
            "physical_tile": answer["physical_tile"],
            "offset": answer["offset"],
            "duration": answer["duration"],
            "phase": columns["phase"][rows],
            "epoch": columns["epoch"][rows],
            "kind": pd.Categorical.from_codes(
                columns["kind"][rows].view(np.int8), dtype=KIND_DTYPE
            ),
            "kernel": self._texts(columns["kernel"][rows]),
            "operation": self._texts(columns["operation"][rows]),
        }
        for name in names:
            frame[name] = self._texts(table.metadata_values(name)[rows])
        result = pd.DataFrame(frame, index=pd.Index(rows, name="sample"))
        result.attrs["matched_sample_count"] = answer["matched_sample_count"]
        return result

    def roles(
        self,
        *,
        kind: str | None = None,
        kernel: str | None = None,
        operation: str | None = None,
        tile: int | Iterable[int] | None = None,
        phase: int | Iterable[int] | None = None,
        meta: MetaFilter | None = None,
        at: int | None = None,
        start: int | None = None,
        end: int | None = None,
        shared_clock: bool = False,
        group_by: str = "operation",
        metadata_key: str | None = None,
    ) -> pd.DataFrame:
        """Returns the exchange role cycles of the matched samples per group, as
        ``ostrel roles --sort name`` with the same options (the filters, window and grouping of
        ``query``; grouped by operation by default, as exchanges have no kernel).

        One row per group, ascending by name: ``name``, ``sample_count``, ``window_cycles``
        (the steps' exchange windows added up: each step's ``exchange_event_cycles`` from where
        it starts, cut to ``start`` and ``end``), the overlapping cycles ``send``, ``receive``,
        ``simultaneous``, ``partner_busy`` and ``idle`` (a simultaneous cycle is also a send
        and a receive cycle), and their split ``send_only``, ``receive_only``,
        ``send_and_receive``, ``partner_busy_only`` which, with ``idle``, adds up to
        ``window_cycles``. ``attrs["total"]`` holds the totals of all groups, as a dict.
        """
        query = make_query(
            kind=kind, kernel=kernel, operation=operation, tile=tile, phase=phase, meta=meta,
            at=at, start=start, end=end, shared_clock=shared_clock, group_by=group_by,
            metadata_key=metadata_key,
        )  # fmt: skip
        answer = _core.roles(self._table, query)
        frame = pd.DataFrame(answer["groups"])
        frame.attrs["total"] = answer["total"]
        return frame

    def timeline(
        self,
        ax: Axes | None = None,
        *,
        start: int | None = None,
        end: int | None = None,
        kind: str | None = None,
        kernel: str | None = None,
        operation: str | None = None,
        tile: int | Iterable[int] | None = None,
        phase: int | Iterable[int] | None = None,
        meta: MetaFilter | None = None,
        at: int | None = None,
        shared_clock: bool = False,
        merge_below: float = 2.0,
        legend: bool = True,
    ) -> Axes:
        """Draws the timeline of ``ostrel timeline`` on ``ax`` (a new figure's when None) and
        returns the axes: one row per tile, ascending from the top, one bar per matched sample
        coloured by kind, the x axis in cycles of the common axis.

        The filters are those of ``query``; ``start`` and ``end`` choose the window of cycles
        (``end`` exclusive; by default the whole profile). Samples narrower than
        ``merge_below`` pixels are merged per row and kind: each pixel column shows the kind
        with most cycles in it, so a profile of millions of samples draws quickly.
        """
        from ostrel._timeline import draw_timeline

        query = make_query(
            kind=kind, kernel=kernel, operation=operation, tile=tile, phase=phase, meta=meta,
            at=at, shared_clock=shared_clock,
        )  # fmt: skip
        return draw_timeline(self._table, query, ax, start, end, merge_below, legend)


def load(path: str | os.PathLike[str]) -> Profile:
    """Returns the profile in the file at ``path``, a report in JSON (or in binary, recognised
    by its content). Other threads run while it loads.

    Raises ``ostrel.Error`` for a file whose content is refused, with the command's message
    (``PATH: tiles[3].samples[17].end_cycle: ...``), and ``OSError`` for one that cannot be
    read.
    """
    return Profile(_core.load(_path(path)))


def generate(
    tiles: int = 16,
    samples: int = 200,
    seed: int = 1,
    *,
    clock_hz: int = 1_330_000_000,
    kernels: int = 40,
    vary_kernels: bool = False,
    durations: str = "narrow",
    names: str = "typical",
    drift: bool = False,
    wrap: bool = True,
) -> Profile:
    """Returns a synthetic profile: ``tiles`` tiles of ``samples`` samples each, the same
    report as ``ostrel generate --tiles TILES --samples-per-tile SAMPLES --seed SEED``.

    The shape options are those of the command: ``clock_hz``; ``kernels``, the distinct kernel
    names drawn from; ``vary_kernels``, each step's kernel drawn anew on every tile;
    ``durations``, "narrow" (around each kernel's own), "uniform" (50 to 20000) or
    "heavy-tailed" (50 up to 2**31 cycles); ``names``, "typical", "short" or "long" kernel
    names; ``drift``, tiles at their own pace instead of meeting at barriers; ``wrap=False``
    keeps the counters from wrapping past 0.
    """
    for flag, what in ((vary_kernels, "vary_kernels"), (drift, "drift"), (wrap, "wrap")):
        if not isinstance(flag, bool):
            raise TypeError(f"{what} must be a bool, not {type(flag).__name__}")
    for text, what in ((durations, "durations"), (names, "names")):
        if not isinstance(text, str):
            raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    return Profile(
        _core.generate(
            tiles=check_number(tiles, "tiles", 2**32),
            samples=check_number(samples, "samples", 2**32),
            seed=check_number(seed, "seed", 2**64),
            clock_hz=check_number(clock_hz, "clock_hz", 2**64),
            kernels=check_number(kernels, "kernels", 2**32),
            vary_kernels=vary_kernels,
            durations=durations,
            names=names,
            drift=drift,
            wrap=wrap,
        )
    )

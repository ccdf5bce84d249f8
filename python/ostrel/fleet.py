"""Fleet analysis: one calibration, or one question, over many profile files at once, in this
process or on a Dask cluster, with the same answer either way.

    import ostrel.fleet
    database = ostrel.fleet.calibrate(paths, target="ostrel21", build_id="b7")
    database.save("calibration.json")        # what `ostrel calibrate` writes for the same files

    from distributed import Client
    with Client("tcp://scheduler:8786") as client:   # or Client(LocalCluster(n_workers=2))
        answer = ostrel.fleet.query(paths, client=client, group_by="kernel")
    answer.combined                          # per kernel across the files: totals, p50, p95, max

With a client, every profile is one task on a worker: the worker loads that file (JSON or binary,
by content; the path must be readable there), computes its partial result and returns it as a few
bytes per sample; a few partials at a time are merged by small tasks on the workers, and this
process takes each merged partial as soon as it is ready and merges them all in one pass at the
end. No worker holds more than one profile and a few small partials at a time. A task whose worker
dies is run again by the scheduler, and as partials merge exactly, the answer does not change.

A file that cannot be read (``OSError``) or whose content is refused (``ostrel.Error``) fails the
whole run with that file's message, the first such file in the order given; with
``on_error="skip"`` such files are left out and listed in the result's ``skipped``.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass, field
from functools import cached_property
from typing import TYPE_CHECKING, Any

import pandas as pd

from ostrel import _core
from ostrel._calibration import CalibrationDatabase
from ostrel._profile import _path
from ostrel._query import make_query

if TYPE_CHECKING:
    from distributed import Client

__all__ = ["FleetCalibration", "FleetQueryResult", "calibrate", "query"]

#: How many partials one merge task on a worker takes.
FAN_IN = 4

#: How many levels of merge tasks run on the workers; what they give, partials of at most
#: ``FAN_IN ** WORKER_LEVELS`` profiles, this process merges in one pass. A merged partial grows
#: with the keys its profiles do not share (0.27 MiB per profile of 1472 x 500 samples in
#: python/bench/fleet.py, where a table is 37 MiB), and a worker holds such partials, waiting to
#: be merged or fetched, while it has the next table loaded. Measured there on 200 profiles, a
#: worker's peak over one table: three levels (and this process merging the last four partials
#: one by one) 2.1 to 2.5; two levels 1.65; one level 1.41. Fewer levels also read the bytes of
#: the whole fleet fewer times, and one pass over all merged partials reads them once.
WORKER_LEVELS = 1

_ON_ERROR = ("raise", "skip")


@dataclass
class _Part:
    """What a task hands back: the byte form of a partial (None for a skipped file), a row per
    profile it covers, and the files it could not use as (position, path, is_os_error,
    message)."""

    partial: bytes | None
    profiles: list[tuple[Any, ...]] = field(default_factory=list)
    skipped: list[tuple[int, str, bool, str]] = field(default_factory=list)


def _load(position: int, path: str) -> tuple[_core.Table | None, _Part | None]:
    try:
        return _core.load(path), None
    except _core.Error as error:
        return None, _Part(None, [], [(position, path, False, str(error))])
    except OSError as error:
        return None, _Part(None, [], [(position, path, True, str(error))])


def _calibration_task(position: int, path: str) -> _Part:
    """Loads one profile and returns its partial calibration."""
    table, failed = _load(position, path)
    if table is None:
        assert failed is not None
        return failed
    partial = _core.calibration_partial(table, position, path)
    row = (position, path, table.clock_hz, table.sample_count,
           _core.calibration_partial_samples(partial))  # fmt: skip
    return _Part(partial, [row])


def _query_task(position: int, path: str, options: dict[str, Any]) -> _Part:
    """Loads one profile and returns its fleet query partial."""
    table, failed = _load(position, path)
    if table is None:
        assert failed is not None
        return failed
    return _Part(_core.fleet_query_partial(table, make_query(**options), position, path))


def _joined(parts: Sequence[_Part], partial: bytes | None) -> _Part:
    """Returns a part of ``partial`` with the rows and skips of all ``parts``."""
    return _Part(
        partial,
        [row for part in parts for row in part.profiles],
        [skip for part in parts for skip in part.skipped],
    )


def _partials(parts: Sequence[_Part]) -> list[bytes]:
    """Returns the partials of ``parts``, leaving out the skipped files'."""
    return [part.partial for part in parts if part.partial is not None]


def _merge(parts: Sequence[_Part], merge_bytes: Callable[[list[bytes]], bytes]) -> _Part:
    """Returns the part of all ``parts``: their partials merged, their rows and skips joined."""
    return _joined(parts, merge_bytes(_partials(parts)))


def _merge_calibrations(parts: Sequence[_Part]) -> _Part:
    return _merge(parts, _core.merge_calibration_partials)


def _merge_queries(parts: Sequence[_Part]) -> _Part:
    return _merge(parts, _core.merge_fleet_query_partials)


def _raise(skip: tuple[int, str, bool, str]) -> None:
    _, _, is_os_error, message = skip
    raise (OSError if is_os_error else _core.Error)(message)


def _paths(paths: Iterable[str | os.PathLike[str]] | str | os.PathLike[str]) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    return [_path(path) for path in paths]


def _run(
    paths: list[str],
    task: Callable[..., _Part],
    merge: Callable[[Sequence[_Part]], _Part],
    extra: tuple[Any, ...],
    client: Client | None,
    on_error: str,
) -> tuple[list[bytes], _Part]:
    """Runs ``task(position, path, *extra)`` for every path, in this process or on ``client``'s
    cluster, and returns the partials, whose merge is the caller's, with the part of all, its
    profiles' rows and skips; raises the first failed file's error unless skipping."""
    if on_error not in _ON_ERROR:
        raise _core.Error(f"on_error must be one of {', '.join(_ON_ERROR)}; not {on_error!r}")
    if client is None:
        # One profile at a time, its part merged before the next is loaded.
        result = merge([])
        for position, path in enumerate(paths):
            part = task(position, path, *extra)
            if part.skipped and on_error == "raise":
                _raise(part.skipped[0])
            result = merge([result, part])
        assert result.partial is not None
        partials = [result.partial]
    else:
        from distributed import as_completed

        count = len(paths)
        level = client.map(task, range(count), paths, *([value] * count for value in extra),
                           pure=False)  # fmt: skip
        for _ in range(WORKER_LEVELS):
            if len(level) <= 1:
                break
            level = [
                client.submit(merge, level[start : start + FAN_IN], pure=False)
                for start in range(0, len(level), FAN_IN)
            ]
        # Each partial is taken as soon as it is ready and let go on its worker, which otherwise
        # keeps it until all are; the caller merges them in one pass, which reads each byte once.
        parts = []
        for future in as_completed(level):
            parts.append(future.result())
            future.release()
        del level
        result = _joined(parts, None)
        partials = _partials(parts)
        del parts
    result.skipped.sort()
    if result.skipped and on_error == "raise":
        _raise(result.skipped[0])
    result.profiles.sort()
    return partials, result


def _skipped_frame(skipped: list[tuple[int, str, bool, str]]) -> pd.DataFrame:
    return pd.DataFrame(
        {"profile": [s[1] for s in skipped], "error": [s[3] for s in skipped]},
        columns=["profile", "error"],
    )


class FleetCalibration(CalibrationDatabase):
    """The calibration database of a fleet of profiles (``to_frame()``, ``save(path)`` and the
    labels, as ``ostrel.calibrate`` gives), with what each profile gave to it and the files
    that were skipped."""

    def __init__(self, database: _core.CalibrationDatabase, part: _Part) -> None:
        """Wraps a database and the run's part; use ``ostrel.fleet.calibrate``."""
        super().__init__(database)
        self._part = part

    @cached_property
    def profiles(self) -> pd.DataFrame:
        """One row per profile used, in the order given: ``profile`` (its path), ``clock_hz``,
        ``sample_count`` and ``calibrated_sample_count`` (its compute samples with a kernel)."""
        rows = self._part.profiles
        return pd.DataFrame(
            {
                "profile": [r[1] for r in rows],
                "clock_hz": pd.array([r[2] for r in rows], dtype="uint64"),
                "sample_count": pd.array([r[3] for r in rows], dtype="uint64"),
                "calibrated_sample_count": pd.array([r[4] for r in rows], dtype="uint64"),
            }
        )

    @cached_property
    def skipped(self) -> pd.DataFrame:
        """The files left out under ``on_error="skip"``: ``profile`` (its path) and ``error``
        (the message loading it gave), in the order given; empty otherwise."""
        return _skipped_frame(self._part.skipped)

    def __repr__(self) -> str:
        return (
            f"<ostrel.fleet.FleetCalibration target {self.target!r}, build {self.build_id!r}, "
            f"clock {self.clock_hz:,} Hz, {len(self):,} measurements from "
            f"{len(self._part.profiles):,} profiles, {len(self._part.skipped):,} skipped>"
        )


def calibrate(
    paths: Iterable[str | os.PathLike[str]] | str | os.PathLike[str],
    *,
    target: str,
    build_id: str,
    client: Client | None = None,
    on_error: str = "raise",
) -> FleetCalibration:
    """Returns the calibration database of the profile files at ``paths``, labelled ``target``
    and ``build_id``: byte for byte, once saved, the database
    ``ostrel calibrate --target TARGET --build-id BUILD_ID PATH...`` writes.

    With ``client=None`` the files are read one after the other in this process; with a
    ``distributed.Client`` each file is a task on the client's cluster (see the module's
    documentation). Raises ``ostrel.Error`` when no profile is left ("at least one profile is
    required") or when clocks differ ("profile clock frequencies differ: " and the first file
    with the clock of the first, and the first file with another, each with its clock), and the
    first unusable file's ``ostrel.Error`` or ``OSError`` unless ``on_error="skip"``.
    """
    if not isinstance(target, str) or not isinstance(build_id, str):
        raise TypeError("target and build_id must be str")
    partials, part = _run(_paths(paths), _calibration_task, _merge_calibrations, (), client,
                          on_error)  # fmt: skip
    return FleetCalibration(_core.calibration_database(partials, target, build_id), part)


class FleetQueryResult:
    """The answer to one query over many profiles: every profile's own answer, and per group the
    totals across them.

    Attributes:
        profiles: one row per profile, in the order given: ``profile`` (its path) and its
            answer's header values (``clock_hz``, ``tile_count``, ``sample_count``,
            ``matched_sample_count``, ``profile_span_cycles``, ``profile_span_ms``).
        groups: every profile's groups, as ``Profile.query(...).groups`` gives them (the query's
            order and limit within each profile), behind a ``profile`` column.
        combined: one row per group across all profiles, ascending by name: ``name``,
            ``dimensions``, ``profile_count``, ``sample_count``, ``work_cycles``, and the
            exact ``p50_cycles``, ``p95_cycles`` and ``maximum_cycles`` of every matching
            sample's duration. Covers every group, whatever the query's limit.
        skipped: the files left out under ``on_error="skip"``: ``profile`` and ``error``.
    """

    profiles: pd.DataFrame
    groups: pd.DataFrame
    combined: pd.DataFrame
    skipped: pd.DataFrame

    def __init__(self, report: dict[str, Any], part: _Part) -> None:
        """Wraps the compiled module's report; use ``ostrel.fleet.query``."""
        header = ["clock_hz", "tile_count", "sample_count", "matched_sample_count",
                  "profile_span_cycles", "profile_span_ms"]  # fmt: skip
        answers = report["profiles"]
        self.profiles = pd.DataFrame(
            {
                "profile": [a["name"] for a in answers],
                **{
                    name: pd.array(
                        [a[name] for a in answers],
                        dtype="float64" if name.endswith("_ms") else "uint64",
                    )
                    for name in header
                },
            }
        )
        frames = [
            pd.DataFrame(a["groups"]).assign(profile=a["name"]) for a in answers if a["groups"]
        ]
        columns = ["profile", *(answers[0]["groups"] if answers else ["name"])]
        self.groups = (
            pd.concat(frames, ignore_index=True)[columns] if frames else pd.DataFrame(columns=columns)
        )
        self.combined = pd.DataFrame(report["groups"])
        self.skipped = _skipped_frame(part.skipped)

    def __repr__(self) -> str:
        return (
            f"<ostrel.fleet.FleetQueryResult {len(self.profiles):,} profiles, "
            f"{len(self.combined):,} groups, {len(self.skipped):,} skipped>"
        )


def query(
    paths: Iterable[str | os.PathLike[str]] | str | os.PathLike[str],
    client: Client | None = None,
    *,
    on_error: str = "raise",
    **query_options: Any,
) -> FleetQueryResult:
    """Returns the answer to one query over the profile files at ``paths``.

    ``query_options`` are the keywords of ``Profile.query`` (``kind``, ``kernel``,
    ``operation``, ``tile``, ``phase``, ``meta``, ``at``, ``shared_clock``, ``group_by``,
    ``metadata_key``, ``sort``, ``limit``); no samples are listed. ``client`` and ``on_error`` are
    as for ``calibrate``. Raises ``ostrel.Error`` or ``TypeError`` for options the query refuses,
    before any file is read.
    """
    if query_options.get("samples", 0) != 0:
        raise _core.Error("a fleet query lists no samples; leave samples out")
    query_options.pop("samples", None)
    make_query(**query_options)  # refuses bad options here, not once per file on the workers
    partials, part = _run(_paths(paths), _query_task, _merge_queries, (query_options,), client,
                          on_error)  # fmt: skip
    report = _core.fleet_query_report(_core.merge_fleet_query_partials(partials))
    return FleetQueryResult(report, part)

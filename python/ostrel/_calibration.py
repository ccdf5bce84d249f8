"""Calibration databases: profiles taken at one clock merged into per-kernel cycle statistics of
one invocation, for a cost model, as ``ostrel calibrate`` makes them."""

from __future__ import annotations

import os
from collections.abc import Iterable

import pandas as pd

from ostrel import _core
from ostrel._profile import Profile, _path, load


class CalibrationDatabase:
    """Per-kernel cycle statistics of one invocation, keyed by kernel and the steps'
    descriptive metadata (without "invocations", "reason" and "value").

    Attributes:
        schema_version: the version of the database's form.
        target: the target the profiles were taken on.
        build_id: the build that was profiled.
        clock_hz: the profiles' common clock in hertz.
    """

    def __init__(self, database: _core.CalibrationDatabase) -> None:
        """Wraps a database of the compiled module; use ``ostrel.calibrate`` or
        ``ostrel.load_calibration``."""
        self._database = database

    @property
    def schema_version(self) -> int:
        """The version of the database's form."""
        return self._database.schema_version

    @property
    def target(self) -> str:
        """The target the profiles were taken on."""
        return self._database.target

    @property
    def build_id(self) -> str:
        """The build that was profiled."""
        return self._database.build_id

    @property
    def clock_hz(self) -> int:
        """The profiles' common clock in hertz."""
        return self._database.clock_hz

    def __len__(self) -> int:
        """Returns the number of measurements."""
        return len(self._database)

    def __eq__(self, other: object) -> bool:
        """Two databases are equal when every field and measurement is."""
        if not isinstance(other, CalibrationDatabase):
            return NotImplemented
        return self._database == other._database

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return (
            f"<ostrel.CalibrationDatabase target {self.target!r}, build {self.build_id!r}, "
            f"clock {self.clock_hz:,} Hz, {len(self):,} measurements>"
        )

    def to_frame(self) -> pd.DataFrame:
        """Returns one row per measurement, ascending by key: ``kernel``, ``dimensions`` (a
        dict), ``samples``, ``minimum_cycles``, ``median_cycles``, ``p95_cycles`` and
        ``maximum_cycles``, the field names of the database's JSON."""
        return pd.DataFrame(self._database.columns())

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the database as JSON (the form ``ostrel calibrate`` writes and
        ``ostrel.load_calibration`` reads), replacing the file whole or not at all. Raises
        ``OSError`` when it cannot be written."""
        self._database.save(_path(path))


def calibrate(
    profiles_or_paths: Iterable[Profile | str | os.PathLike[str]] | Profile | str | os.PathLike[str],
    *,
    target: str,
    build_id: str,
) -> CalibrationDatabase:
    """Returns the calibration database of the profiles, labelled ``target`` and ``build_id``,
    as ``ostrel calibrate --target TARGET --build-id BUILD_ID REPORT...``.

    Each item is a ``Profile`` or the path of a profile file, which is loaded. Only compute
    samples with a kernel count, each divided (rounding up) by its "invocations" entry. Raises
    ``ostrel.Error`` when no profile is given ("at least one profile is required") or when their
    clocks differ ("profile clock frequencies differ").
    """
    if isinstance(profiles_or_paths, (Profile, str, os.PathLike)):
        profiles_or_paths = [profiles_or_paths]
    if not isinstance(target, str) or not isinstance(build_id, str):
        raise TypeError("target and build_id must be str")
    tables = []
    for item in profiles_or_paths:
        profile = item if isinstance(item, Profile) else load(item)
        tables.append(profile._table)
    return CalibrationDatabase(_core.calibrate(tables, target=target, build_id=build_id))


def load_calibration(path: str | os.PathLike[str]) -> CalibrationDatabase:
    """Returns the calibration database in the JSON file at ``path``. Raises ``ostrel.Error``
    for a file whose content is refused and ``OSError`` for one that cannot be read."""
    return CalibrationDatabase(_core.load_calibration(_path(path)))

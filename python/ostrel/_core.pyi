"""Types of ostrel._core, the compiled part of the package: tables, queries, role totals,
calibration and timeline bars, handed to Python as arrays and plain objects."""

from typing import Any

import numpy as np
import numpy.typing as npt

__version__: str

class Error(ValueError):
    """An input that ostrel refuses, with the message the ostrel command prints for it."""

class Kind:
    """The kind of work a step does."""

    exchange: Kind
    compute: Kind
    synchronization: Kind
    idle: Kind
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...

class GroupBy:
    """How matched samples are grouped."""

    kind: GroupBy
    kernel: GroupBy
    operation: GroupBy
    phase: GroupBy
    tile: GroupBy
    metadata: GroupBy
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...

class SortBy:
    """The primary key of the group order."""

    phase_cycles: SortBy
    work_cycles: SortBy
    maximum_cycles: SortBy
    samples: SortBy
    name: SortBy
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...

class SampleOrder:
    """The order of chosen samples."""

    duration: SampleOrder
    offset: SampleOrder
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...

class SampleGroup:
    """What a per-group cap of chosen samples counts by."""

    tile: SampleGroup
    kernel: SampleGroup
    phase: SampleGroup
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...

class Query:
    """The parameters of one query, as the library takes them."""

    group_by: GroupBy
    sort_by: SortBy
    kind: Kind | None
    kernel: str | None
    operation_contains: str | None
    tiles: set[int]
    phases: set[int]
    metadata: list[tuple[str, str | None]]
    metadata_key: str | None
    at_offset: int | None
    window: tuple[int, int] | None
    shared_clock: bool
    limit: int | None
    sample_limit: int
    def __init__(self) -> None: ...

class Table:
    """A profile as columns; never changes once made."""

    @property
    def clock_hz(self) -> int: ...
    @property
    def tile_count(self) -> int: ...
    @property
    def sample_count(self) -> int: ...
    @property
    def text_count(self) -> int: ...
    def columns(self) -> dict[str, npt.NDArray[Any]]:
        """Returns the per-tile and per-sample columns as read-only arrays over the table."""
    def texts(self) -> list[str]:
        """Returns the string pool: text i is the text of id i."""
    def text_id(self, text: str) -> int | None:
        """Returns the id of a text, or None when the pool does not hold it."""
    def placements(
        self, shared_clock: bool
    ) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint32]]:
        """Returns (offset, duration) of every sample on the common axis."""
    def metadata_values(self, name: str) -> npt.NDArray[np.int32]:
        """Returns per sample the text id of the value of its first entry named `name`, or -1."""
    def metadata_entries(
        self,
    ) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int32], npt.NDArray[np.int32]]:
        """Returns (sample row, name id, value id) of every metadata entry of every sample."""
    def profile_span(self, shared_clock: bool) -> int:
        """Returns the profile's span in cycles on the common axis."""

class CalibrationDatabase:
    """Per-kernel cycle statistics of one invocation."""

    @property
    def schema_version(self) -> int: ...
    @property
    def target(self) -> str: ...
    @property
    def build_id(self) -> str: ...
    @property
    def clock_hz(self) -> int: ...
    def __len__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def columns(self) -> dict[str, Any]:
        """Returns the measurements as columns."""
    def save(self, path: str) -> None:
        """Writes the database as JSON, replacing `path` whole or not at all."""

def load(path: str) -> Table:
    """Returns the table of the profile file at `path`."""

def save(table: Table, path: str, binary: bool) -> None:
    """Writes the table to `path`, replacing it whole or not at all."""

def generate(
    tiles: int,
    samples: int,
    seed: int,
    clock_hz: int,
    kernels: int,
    vary_kernels: bool,
    durations: str,
    names: str,
    drift: bool,
    wrap: bool,
) -> Table:
    """Returns the table of a synthetic profile, the one `ostrel generate` writes."""

def query(table: Table, query: Query, threads: int = 0) -> dict[str, Any]:
    """Returns the answer to `query` as plain columns, scanned on at most `threads` threads (0:
    one per core this process may run on); the answer is the same on any number."""

def select_samples(
    table: Table,
    query: Query,
    order: SampleOrder,
    per: SampleGroup | None,
    per_limit: int,
    limit: int | None,
) -> dict[str, Any]:
    """Returns the chosen samples as columns: each one's row, physical tile, and offset and
    duration cut to the query's window; and how many matched before the caps."""

def roles(table: Table, query: Query) -> dict[str, Any]:
    """Returns the exchange role cycles of the matched samples per group and in total."""

def timeline_bars(
    table: Table, query: Query, start: int, end: int, columns: int, merge_below: float
) -> dict[str, Any]:
    """Returns the bars of a timeline picture."""

def calibrate(tables: list[Table], target: str, build_id: str) -> CalibrationDatabase:
    """Returns the calibration database of the tables."""

def load_calibration(path: str) -> CalibrationDatabase:
    """Returns the calibration database in the JSON file at `path`."""

def calibration_partial(table: Table, position: int, name: str) -> bytes:
    """Returns the byte form of the partial calibration of one profile."""

def merge_calibration_partials(partials: list[bytes]) -> bytes:
    """Returns the byte form of the merge of the partials' byte forms."""

def calibration_partial_samples(partial: bytes) -> int:
    """Returns the number of samples a partial's byte form holds."""

def calibration_database(
    partials: list[bytes], target: str, build_id: str
) -> CalibrationDatabase:
    """Returns the database of the merge of the partials' byte forms; refuses as the command
    does, naming the profiles whose clocks differ."""

def fleet_query_partial(table: Table, query: Query, position: int, name: str) -> bytes:
    """Returns the byte form of the fleet query partial of one profile."""

def merge_fleet_query_partials(partials: list[bytes]) -> bytes:
    """Returns the byte form of the merge of the partials' byte forms."""

def fleet_query_report(partial: bytes) -> dict[str, Any]:
    """Returns every profile's answer and the groups' totals across profiles, as columns."""

def _time_query(table: Table, query: Query, repetitions: int) -> float:
    """Returns the shortest of `repetitions` runs of the query in C++, in seconds."""

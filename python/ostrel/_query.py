"""The keyword arguments of a query, checked and turned into the library's query.

Every method that filters or groups samples (``Profile.query``, ``Profile.roles``,
``Profile.select_samples``, ``Profile.timeline``) takes the same keywords, named after the options of ``ostrel query``.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Union

from ostrel import _core

#: A metadata filter: ``"NAME"``, ``"NAME=VALUE"``, a list of those, or a dict of name to value
#: (``None`` for "any value").
MetaFilter = Union[str, Iterable[str], Mapping[str, Union[str, int, None]]]

KINDS: dict[str, _core.Kind] = {
    "exchange": _core.Kind.exchange,
    "compute": _core.Kind.compute,
    "synchronization": _core.Kind.synchronization,
    "idle": _core.Kind.idle,
}

GROUPINGS: dict[str, _core.GroupBy] = {
    "kind": _core.GroupBy.kind,
    "kernel": _core.GroupBy.kernel,
    "operation": _core.GroupBy.operation,
    "phase": _core.GroupBy.phase,
    "tile": _core.GroupBy.tile,
    "metadata": _core.GroupBy.metadata,
}

SORTS: dict[str, _core.SortBy] = {
    "phase-cycles": _core.SortBy.phase_cycles,
    "work-cycles": _core.SortBy.work_cycles,
    "maximum-cycles": _core.SortBy.maximum_cycles,
    "samples": _core.SortBy.samples,
    "name": _core.SortBy.name,
}

#: The orders of ``Profile.select_samples``, as ``ostrel samples --sort`` names them.
SAMPLE_ORDERS: dict[str, _core.SampleOrder] = {
    "duration": _core.SampleOrder.duration,
    "offset": _core.SampleOrder.offset,
}

#: What ``Profile.select_samples(per=...)`` caps samples by, as ``ostrel samples --per``.
SAMPLE_GROUPS: dict[str, _core.SampleGroup] = {
    "tile": _core.SampleGroup.tile,
    "kernel": _core.SampleGroup.kernel,
    "phase": _core.SampleGroup.phase,
}

_U32 = 2**32
_U64 = 2**64


def choice(value: object, choices: Mapping[str, object], what: str) -> object:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    # "phase_cycles" reads as well as the command's "phase-cycles".
    found = choices.get(value, choices.get(value.replace("_", "-")))
    if found is None:
        raise _core.Error(f"{what} must be one of {', '.join(choices)}; not {value!r}")
    return found


def check_number(value: object, what: str, limit: int) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    number = value.__index__()  # numpy integers too
    if not 0 <= number < limit:
        raise _core.Error(f"{what} must be a number from 0 to {limit - 1:,}; not {number}")
    return number


def _numbers(value: object, what: str) -> set[int]:
    if value is None:
        return set()
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{what} must be an int or a list of ints, not {type(value).__name__}")
    if isinstance(value, Iterable):
        return {check_number(item, what, _U32) for item in value}
    return {check_number(value, what, _U32)}


def _text(value: object, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    return value


def metadata_filters(meta: MetaFilter | None) -> list[tuple[str, str | None]]:
    """Returns ``meta`` as (name, value or None) pairs, in order.

    ``"NAME"`` asks for an entry of that name, ``"NAME=VALUE"`` for one with that value (split at
    the first ``=``, as the command's ``--meta``); a dict maps names to values, ``None`` meaning
    any value; numbers as values stand for their decimal text.
    """
    if meta is None:
        return []
    if isinstance(meta, Mapping):
        filters: list[tuple[str, str | None]] = []
        for name, value in meta.items():
            name = _text(name, "a meta name")
            if value is None:
                filters.append((name, None))
            elif isinstance(value, str):
                filters.append((name, value))
            elif isinstance(value, int) and not isinstance(value, bool):
                filters.append((name, str(value)))
            else:
                raise TypeError(
                    f"meta value of {name!r} must be a str, an int or None, "
                    f"not {type(value).__name__}"
                )
        return filters
    items = [meta] if isinstance(meta, str) else list(meta)
    filters = []
    for item in items:
        item = _text(item, "meta")
        name, equals, value = item.partition("=")
        filters.append((name, value if equals else None))
    return filters


def make_query(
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
) -> _core.Query:
    """Returns the library's query for the keywords of ``Profile.query``; see there."""
    query = _core.Query()
    if kind is not None:
        query.kind = choice(kind, KINDS, "kind")
    if kernel is not None:
        query.kernel = _text(kernel, "kernel")
    if operation is not None:
        query.operation_contains = _text(operation, "operation")
    query.tiles = _numbers(tile, "tile")
    query.phases = _numbers(phase, "phase")
    query.metadata = metadata_filters(meta)
    if at is not None:
        query.at_offset = check_number(at, "at", _U64)
    if start is not None or end is not None:
        first = 0 if start is None else check_number(start, "start", _U64)
        last = _U64 - 1 if end is None else check_number(end, "end", _U64)
        if end is not None and last <= first:
            raise _core.Error(f"end {last} must lie above start {first}")
        query.window = (first, last)
    if not isinstance(shared_clock, bool):
        raise TypeError(f"shared_clock must be a bool, not {type(shared_clock).__name__}")
    query.shared_clock = shared_clock
    query.group_by = choice(group_by, GROUPINGS, "group_by")
    if metadata_key is not None:
        query.metadata_key = _text(metadata_key, "metadata_key")
    # As the command refuses them: the grouping alone would give one "(missing)" group, the key
    # alone would be ignored.
    if query.group_by == _core.GroupBy.metadata and metadata_key is None:
        raise _core.Error(
            "group_by 'metadata' needs metadata_key, the entry whose value names the groups"
        )
    if metadata_key is not None and query.group_by != _core.GroupBy.metadata:
        raise _core.Error("metadata_key is only for group_by 'metadata'")
    query.sort_by = choice(sort, SORTS, "sort")
    if limit is not None:
        query.limit = check_number(limit, "limit", _U64)
    query.sample_limit = check_number(samples, "samples", _U64)
    return query

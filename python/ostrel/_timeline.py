"""The timeline picture drawn with matplotlib: the bars the compiled module works out for a
query and a window, one ``broken_barh`` per tile row and kind."""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from ostrel import _core
from ostrel._profile import KIND_NAMES

if TYPE_CHECKING:
    from matplotlib.axes import Axes

#: The colours of ``ostrel timeline``, in the order of the kinds' codes: distinct for the
#: colour-blind as well, idle the quiet one.
KIND_COLOURS = ("#4e79a7", "#59a14f", "#f28e2b", "#bab0ac")


def timeline_window(span: int, start: int | None, end: int | None) -> tuple[int, int]:
    """Returns the window [start, end) that ``start`` and ``end`` ask for on a profile spanning
    ``span`` cycles: from 0 and up to the span where they are None, at least one cycle wide.
    Refuses, as the command does its ``--from`` and ``--to``, an ``end`` not above ``start``
    and a ``start`` at or beyond the span when ``end`` is None."""
    first = 0 if start is None else start
    if end is not None:
        if end <= first:
            raise _core.Error("end must lie above start")
        return first, end
    if start is not None and start >= span:
        raise _core.Error(
            f"start {start:,} lies at or beyond the end of the profile ({span:,} cycles)"
        )
    return first, max(span, first + 1)


def draw_timeline(
    table: _core.Table,
    query: _core.Query,
    ax: Axes | None,
    start: int | None,
    end: int | None,
    merge_below: float,
    legend: bool,
) -> Axes:
    """Draws the timeline of the samples ``query`` matches on ``ax``; see
    ``Profile.timeline``."""
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter, MaxNLocator
    from matplotlib.transforms import ScaledTranslation

    from ostrel._query import check_number

    if start is not None:
        start = check_number(start, "start", 2**64)
    if end is not None:
        end = check_number(end, "end", 2**64)
    if isinstance(merge_below, bool) or not isinstance(merge_below, (int, float)):
        raise TypeError(f"merge_below must be a number, not {type(merge_below).__name__}")
    if not merge_below >= 0:
        raise _core.Error(f"merge_below must be 0 or more pixels; not {merge_below}")
    first, last = timeline_window(table.profile_span(query.shared_clock), start, end)

    if ax is None:
        rows_shown = len(query.tiles) if query.tiles else table.tile_count
        _, ax = plt.subplots(figsize=(12, min(12, 1.5 + 0.22 * max(rows_shown, 1))))
    columns = max(1, int(round(ax.get_window_extent().width)))
    bars = _core.timeline_bars(
        table, query, start=first, end=last, columns=columns, merge_below=float(merge_below)
    )

    rows = bars["rows"]
    row, kind, merged = bars["row"], bars["kind"], bars["merged"]
    # Merged bars first and the samples' own on top of them, then by row and kind.
    order = np.lexsort((kind, row, merged))
    keys = np.stack((merged[order], row[order], kind[order]), axis=1)
    splits = np.flatnonzero(np.any(keys[1:] != keys[:-1], axis=1)) + 1
    spans = np.stack((bars["start"][order], bars["width"][order]), axis=1)
    # A gap between rows, until there are too many rows for a gap to show but as stripes.
    height = 0.8 if len(rows) <= 100 else 1.0
    for group in np.split(np.arange(len(order)), splits):
        if len(group) == 0:
            continue
        is_merged, row_index, kind_code = keys[group[0]]
        ax.broken_barh(
            spans[group],
            (row_index - height / 2, height),
            facecolors=KIND_COLOURS[kind_code],
            linewidth=0,
            zorder=1 if is_merged else 2,
        )

    ax.set_xlim(first, last)
    ax.set_ylim(max(len(rows), 1) - 0.5, -0.5)
    if len(rows) <= 40:
        ax.set_yticks(np.arange(len(rows)))
    else:
        ax.yaxis.set_major_locator(MaxNLocator(nbins=20, integer=True))
    ax.yaxis.set_major_formatter(
        FuncFormatter(lambda y, _: f"tile {rows[int(y)]}" if 0 <= int(y) < len(rows) else "")
    )
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:,.0f}"))
    ax.set_xlabel("cycles on the common axis")
    # Title and legend share a line above the millisecond axis.
    ax.set_title(f"{bars['samples']:,} samples", loc="left", pad=32)
    if table.clock_hz:
        clock = table.clock_hz
        top = ax.secondary_xaxis(
            "top", functions=(lambda c: c * 1000.0 / clock, lambda ms: ms * clock / 1000.0)
        )
        top.set_xlabel("ms")
    if legend:
        ax.legend(
            handles=[Patch(color=c, label=k) for k, c in zip(KIND_NAMES, KIND_COLOURS)],
            loc="lower right",
            bbox_to_anchor=(1.0, 1.0),
            bbox_transform=ax.transAxes + ScaledTranslation(0, 26 / 72, ax.figure.dpi_scale_trans),
            borderaxespad=0,
            ncol=len(KIND_NAMES),
            fontsize="small",
            frameon=False,
        )
    return ax

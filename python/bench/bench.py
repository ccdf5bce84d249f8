#!/usr/bin/env python3
"""Measures the Python package on one profile, as ratios from one run: the two sides of a ratio
run in turn, repetition after repetition, and each ratio is of their medians (absolute times on a
shared machine are noisy; the ratios are what counts):

1. ``Profile.samples()`` over building a DataFrame from numpy arrays already in memory of the
   same columns (the categoricals as their integer codes); target at most 3.
2. ``Profile.query()`` from Python, its ``groups`` and ``samples`` frames built, over the same
   query run in C++ on the same table; target at most 1.10. Over a family of queries.
3. The per-kernel summary by hand with pandas from ``Profile.samples()`` (count, total cycles,
   p50, p95, max of the visible samples) over ``Profile.query()``; target at least 20.

    python3 python/bench/bench.py                          # 1472 tiles x 2000 samples, seed 1
    python3 python/bench/bench.py --tiles 64 --samples 46000
    python3 python/bench/bench.py --file big.json          # a profile file instead

No target is enforced: the script prints the figures and exits 0.
"""

from __future__ import annotations

import argparse
import statistics
import time
from collections.abc import Callable

import numpy as np
import pandas as pd

import ostrel
from ostrel import _core
from ostrel._query import make_query

QUERIES = {
    "default (group by kernel)": {},
    "group by tile, 5 samples": {"group_by": "tile", "samples": 5},
    "group by metadata block": {"group_by": "metadata", "metadata_key": "block"},
    "compute by operation": {"kind": "compute", "group_by": "operation"},
    "group by phase, meta filter": {"group_by": "phase", "meta": "reason"},
}


def timed(run: Callable[[], object]) -> float:
    """Returns the seconds one run takes."""
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def paired(
    first: Callable[[], float], second: Callable[[], float], repetitions: int
) -> tuple[float, float]:
    """Returns the median seconds of `first` and of `second`, each a measurement that returns
    its seconds, run in turn so that both see the same load on the machine."""
    firsts, seconds = [], []
    for _ in range(repetitions):
        firsts.append(first())
        seconds.append(second())
    return statistics.median(firsts), statistics.median(seconds)


def by_hand(samples: pd.DataFrame) -> pd.DataFrame:
    """The query's per-kernel summary, without its phase cycles, the pandas way."""
    visible = samples[samples["duration"] > 0]
    durations = visible.groupby("kernel", observed=True)["duration"]
    summary = durations.agg(["count", "sum", "max"])
    summary["p50"] = durations.quantile(0.5, interpolation="lower")
    summary["p95"] = durations.quantile(0.95, interpolation="lower")
    return summary


def check_same_summary(hand: pd.DataFrame, answer: ostrel.QueryResult) -> None:
    groups = answer.groups.set_index("name")
    assert len(hand) == len(groups), (len(hand), len(groups))
    for kernel, row in hand.iterrows():
        group = groups.loc[kernel or "(no kernel)"]
        assert row["count"] == group["sample_count"], kernel
        assert row["sum"] == group["work_cycles"], kernel
        assert row["max"] == group["maximum_cycles"], kernel
        assert row["p50"] == group["p50_cycles"] and row["p95"] == group["p95_cycles"], kernel


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--samples", type=int, default=2000, help="per tile")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--file", help="a profile file to load instead of generating one")
    parser.add_argument("--repetitions", type=int, default=9)
    args = parser.parse_args()
    reps = args.repetitions

    start = time.perf_counter()
    if args.file:
        profile = ostrel.load(args.file)
        made = f"loaded {args.file}"
    else:
        profile = ostrel.generate(tiles=args.tiles, samples=args.samples, seed=args.seed)
        made = f"generated {args.tiles} x {args.samples}, seed {args.seed}"
    print(f"{made}: {profile.sample_count:,} samples in {time.perf_counter() - start:.1f} s")
    print(f"medians of {reps} runs each\n")

    # 1. samples() against a DataFrame of the same columns already in memory.
    frame = profile.samples()
    arrays = {
        name: (column.cat.codes if isinstance(column.dtype, pd.CategoricalDtype) else column)
        .to_numpy()
        .copy()
        for name, column in frame.items()
    }
    t_samples, t_arrays = paired(
        lambda: timed(profile.samples), lambda: timed(lambda: pd.DataFrame(arrays)), reps
    )
    print(f"Profile.samples()                {t_samples * 1e3:9.1f} ms")
    print(f"pd.DataFrame(numpy arrays)       {t_arrays * 1e3:9.1f} ms")
    print(f"  ratio {t_samples / t_arrays:.2f} (target at most 3)\n")

    # 2. query() from Python against the same query in C++.
    print(f"{'query':<30} {'Python ms':>10} {'C++ ms':>10} {'ratio':>7}")
    for name, kwargs in QUERIES.items():

        def from_python(kwargs: dict = kwargs) -> None:
            answer = profile.query(**kwargs)
            answer.groups, answer.samples

        query = make_query(**kwargs)
        t_python, t_cpp = paired(
            lambda: timed(from_python), lambda: _core._time_query(profile._table, query, 1), reps
        )
        print(f"{name:<30} {t_python * 1e3:10.1f} {t_cpp * 1e3:10.1f} {t_python / t_cpp:7.3f}")
    print("  target: ratio at most 1.10\n")

    # 3. The same summary by hand with pandas.
    check_same_summary(by_hand(frame), profile.query())
    t_hand, t_query = paired(
        lambda: timed(lambda: by_hand(frame)), lambda: timed(lambda: profile.query().groups), reps
    )
    print(f"by hand with pandas              {t_hand * 1e3:9.1f} ms")
    print(f"Profile.query()                  {t_query * 1e3:9.1f} ms")
    print(f"  ratio {t_hand / t_query:.1f} (target at least 20)")


if __name__ == "__main__":
    np.seterr(all="raise")
    main()

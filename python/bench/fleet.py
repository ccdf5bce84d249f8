#!/usr/bin/env python3
"""Measures ``ostrel.fleet.calibrate`` on a Dask LocalCluster, as figures from one run:

1. The same calibration on a cluster of 2 worker processes over 1 worker process (one thread
   each), as the ratio of their wall times; target at least 1.6. The two runs alternate,
   repetition after repetition, each on a cluster of its own, and the ratio is of their medians.
2. Each worker's peak memory during a run, above what it held before the run, over the size of
   one profile's table (its binary file, which is the table's columns as they are held in
   memory); target at most 2. Peaks are read from /proc (VmHWM, reset before each run).
3. The byte form of one profile's partial calibration, per calibrated sample; target at most 16.
   Over a family of profile shapes, at the size of the profiles of (1).

    python3 python/bench/fleet.py                        # 200 profiles of 1472 tiles x 500 samples
    python3 python/bench/fleet.py --profiles 40          # fewer, for a quick look
    python3 python/bench/fleet.py --folder /data/fleet   # keep the generated files for next time

(1) and (2) are measured twice: with Dask's own worker settings, and with the settings the README
advises for fleet runs (``WORKER_SETTINGS``). Each run's database is checked against the first. No
target is enforced: the script prints the figures and exits 0.
"""

from __future__ import annotations

import argparse
import logging
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import dask
from distributed import Client, LocalCluster

import ostrel
import ostrel.fleet
from ostrel import _core

#: The worker settings the README advises for fleet runs. Dask starts its workers with
#: MALLOC_TRIM_THRESHOLD_=65536, which also fixes glibc's mmap threshold at 128 KiB, so that every
#: large block a task allocates is mapped fresh and faulted in page by page; and it samples every
#: task's stack 100 times a second. A variable set in the environment of the process that starts
#: the workers wins over Dask's setting.
WORKER_SETTINGS = {
    "environment": {
        "MALLOC_TRIM_THRESHOLD_": str(256 << 20),
        "MALLOC_MMAP_THRESHOLD_": str(32 << 20),
    },
    "config": {"distributed.worker.profile.enabled": False},
}

SHAPES = {
    "default": {},
    "kernels vary per tile, uniform": {"vary_kernels": True, "durations": "uniform"},
    "heavy-tailed durations": {"durations": "heavy-tailed"},
    "drifting, 2000 kernels": {"drift": True, "kernels": 2000, "vary_kernels": True},
}


def generate(folder: Path, count: int, tiles: int, samples: int) -> list[Path]:
    """Returns ``count`` binary profiles in ``folder``, made unless already there."""
    paths = []
    for number in range(count):
        path = folder / f"profile-{tiles}x{samples}-{number}.ostrel"
        if not path.exists():
            ostrel.generate(tiles=tiles, samples=samples, seed=1 + number).save(path)
        paths.append(path)
    return paths


def _reset_peak() -> int:
    """On a worker: loads the package, resets the process's peak resident memory and returns the
    resident bytes: what the worker holds before it has seen a profile."""
    import ostrel.fleet  # noqa: F401 (what every task needs)

    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return _status("VmRSS")


def _status(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def _peak() -> int:
    return _status("VmHWM")


def run(client: Client, paths: list[Path]) -> tuple[float, object]:
    """Returns the seconds one calibration takes and its database."""
    start = time.perf_counter()
    database = ostrel.fleet.calibrate(paths, target="bench", build_id="fleet", client=client)
    return time.perf_counter() - start, database


def measure(paths: list[Path], repetitions: int, settings: dict | None) -> tuple:
    """Runs the calibration on clusters of 1 and 2 workers, alternating, and returns the times of
    each, each worker's peak and idle memory per run, and the database. Each run has a cluster of
    its own, made before and closed after it is timed, so that no idle cluster shares the
    machine with the one measured."""
    if settings is not None:
        os.environ.update(settings["environment"])
    times: dict[int, list[float]] = {1: [], 2: []}
    memory: dict[int, list[tuple[int, int]]] = {1: [], 2: []}  # (peak, idle) per worker and run
    expected = None
    with dask.config.set(settings["config"] if settings else {}):
        for _ in range(repetitions):
            for workers in (1, 2):
                with LocalCluster(
                    n_workers=workers,
                    threads_per_worker=1,
                    processes=True,
                    dashboard_address=":0",
                    silence_logs=logging.ERROR,
                ) as cluster, Client(cluster) as client:
                    idle = client.run(_reset_peak)
                    # Every worker imports the module and reads a file once before timing.
                    ostrel.fleet.calibrate(paths[:4], target="w", build_id="w", client=client)
                    seconds, database = run(client, paths)
                    peaks = client.run(_peak)
                if expected is None:
                    expected = database
                assert database == expected, "a run gave another database"
                times[workers].append(seconds)
                memory[workers].extend((peaks[address], idle[address]) for address in peaks)
    return times, memory, expected


def report(times: dict, memory: dict, _database: object, repetitions: int,
           table_bytes: int) -> None:  # fmt: skip
    """Prints the figures of one ``measure``."""
    one, two = statistics.median(times[1]), statistics.median(times[2])
    print(f"  fleet calibration, {repetitions} runs each (median seconds)")
    print(f"    1 worker   {one:8.2f} s   runs {', '.join(f'{t:.2f}' for t in times[1])}")
    print(f"    2 workers  {two:8.2f} s   runs {', '.join(f'{t:.2f}' for t in times[2])}")
    print(f"    speed-up   {one / two:8.2f}x  (target >= 1.6)")
    print(f"  worker peak memory in a run, above the worker's own before it saw a profile, over "
          f"one profile's table ({table_bytes / 2**20:.1f} MiB); the highest of any run")
    worst = 0.0
    for workers in (1, 2):
        peak, idle = max(memory[workers], key=lambda pair: pair[0] - pair[1])
        growth = peak - idle
        worst = max(worst, growth / table_bytes)
        print(f"    {workers}-worker clusters: peak {peak / 2**20:7.1f} MiB, idle "
              f"{idle / 2**20:7.1f} MiB, growth {growth / 2**20:7.1f} MiB = "
              f"{growth / table_bytes:5.2f}x")  # fmt: skip
    print(f"    worst {worst:5.2f}x  (target <= 2)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profiles", type=int, default=200)
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--samples", type=int, default=500)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--folder", type=Path, help="where the profiles are kept (default: a "
                        "temporary folder, removed afterwards)")  # fmt: skip
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as temporary:
        folder = args.folder or Path(temporary)
        folder.mkdir(parents=True, exist_ok=True)
        start = time.perf_counter()
        paths = generate(folder, args.profiles, args.tiles, args.samples)
        print(f"{len(paths)} profiles of {args.tiles} x {args.samples} samples "
              f"({time.perf_counter() - start:.0f} s to make or find)", flush=True)  # fmt: skip
        table_bytes = max(path.stat().st_size for path in paths)

        print("\nbyte form of one profile's partial calibration, per calibrated sample "
              "(target <= 16)")  # fmt: skip
        worst = 0.0
        for name, shape in SHAPES.items():
            table = ostrel.generate(tiles=args.tiles, samples=args.samples, seed=7, **shape)
            partial = _core.calibration_partial(table._table, 0, name)
            per_sample = len(partial) / max(1, _core.calibration_partial_samples(partial))
            worst = max(worst, per_sample)
            print(f"  {name:32} {len(partial):>12,} bytes  {per_sample:6.2f} bytes/sample")
        print(f"  worst {worst:.2f}")

        results = {}
        for name, settings in (("Dask's worker settings", None), ("advised worker settings",
                               WORKER_SETTINGS)):  # fmt: skip
            print(f"\n{name}:", flush=True)
            results[name] = measure(paths, args.repetitions, settings)
            report(*results[name], args.repetitions, table_bytes)
        expected = [database for *_, database in results.values()]
        assert all(database == expected[0] for database in expected), "settings changed the result"
    print(f"\n{len(expected[0])} measurements")
    return 0


if __name__ == "__main__":
    sys.exit(main())

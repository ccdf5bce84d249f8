"""ostrel.fleet on a LocalCluster of two worker processes: the same answers as in one process and
as ``ostrel calibrate``, whatever the merge tree, with a worker killed mid-run, and the refusals."""

from __future__ import annotations

import logging
import os
import signal
import threading
import time
from collections.abc import Iterator
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import ostrel
import ostrel.fleet

from conftest import Command

#: Profiles of several shapes, each (generate keywords, saved as binary).
SHAPES = [
    (dict(tiles=8, samples=150, seed=1), True),
    (dict(tiles=6, samples=200, seed=2, vary_kernels=True, durations="uniform"), False),
    (dict(tiles=8, samples=120, seed=3, durations="heavy-tailed"), True),
    (dict(tiles=5, samples=180, seed=4, drift=True, kernels=300), True),
    (dict(tiles=7, samples=100, seed=5, names="short", wrap=False), False),
    (dict(tiles=1, samples=90, seed=6), True),
]


@pytest.fixture(scope="module")
def client() -> Iterator[Client]:
    with LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
    ) as cluster, Client(cluster) as connected:
        yield connected


@pytest.fixture(scope="module")
def fleet_files(tmp_path_factory: pytest.TempPathFactory) -> list[Path]:
    folder = tmp_path_factory.mktemp("fleet")
    paths = []
    for number, (shape, binary) in enumerate(SHAPES * 2):
        shape = {**shape, "seed": shape["seed"] + 10 * number}
        path = folder / f"profile-{number}.{'ostrel' if binary else 'json'}"
        ostrel.generate(**shape).save(path)
        paths.append(path)
    return paths


@pytest.fixture(
    params=[(2, 3), (4, 1), (4, 0), (64, 1)],
    ids=["pairs-3-levels", "fan-in-4-1-level", "no-worker-merges", "fan-in-64"],
)
def fan_in(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> int:
    """Merge trees of several shapes over one profile per task: pairs three levels deep on the
    workers, the default, every partial merged by this process, and every partial in one merge
    task."""
    fan_in, levels = request.param
    monkeypatch.setattr(ostrel.fleet, "FAN_IN", fan_in)
    monkeypatch.setattr(ostrel.fleet, "WORKER_LEVELS", levels)
    return int(fan_in)


def test_calibrate_on_the_cluster_equals_one_process(
    client: Client, fleet_files: list[Path], fan_in: int
) -> None:
    expected = ostrel.calibrate(fleet_files, target="t", build_id="b")
    in_process = ostrel.fleet.calibrate(fleet_files, target="t", build_id="b")
    on_cluster = ostrel.fleet.calibrate(fleet_files, target="t", build_id="b", client=client)
    assert len(expected) > 0
    assert in_process == expected and on_cluster == expected
    pd.testing.assert_frame_equal(on_cluster.to_frame(), expected.to_frame())
    pd.testing.assert_frame_equal(on_cluster.profiles, in_process.profiles)
    assert list(on_cluster.profiles["profile"]) == [str(p) for p in fleet_files]
    assert on_cluster.profiles["calibrated_sample_count"].sum() == expected.to_frame()[
        "samples"
    ].sum()
    assert on_cluster.skipped.empty


def test_calibrate_on_any_subset_equals_one_call(client: Client, fleet_files: list[Path]) -> None:
    rng = np.random.default_rng(7)
    for _ in range(3):
        chosen = [fleet_files[i] for i in rng.choice(len(fleet_files), size=5, replace=False)]
        assert ostrel.fleet.calibrate(
            chosen, target="x", build_id="y", client=client
        ) == ostrel.calibrate(chosen, target="x", build_id="y")


def test_saved_database_is_the_commands_byte_for_byte(
    command: Command, client: Client, fleet_files: list[Path], tmp_path: Path
) -> None:
    written = tmp_path / "command.json"
    out = command.run("calibrate", "--target", "ostrel21", "--build-id", "b-7", *fleet_files,
                      "-o", written)  # fmt: skip
    assert isinstance(out, str), out
    saved = tmp_path / "fleet.json"
    ostrel.fleet.calibrate(fleet_files, target="ostrel21", build_id="b-7", client=client).save(
        saved
    )
    assert saved.read_bytes() == written.read_bytes()


QUERIES = [
    dict(group_by="kernel"),
    dict(group_by="kernel", kind="compute", limit=3, sort="work-cycles"),
    dict(group_by="metadata", metadata_key="block"),
    dict(group_by="tile", shared_clock=True),
    dict(group_by="kind", phase=[0, 1, 2]),
]


@pytest.mark.parametrize("options", QUERIES, ids=[str(q) for q in QUERIES])
def test_query_on_the_cluster_equals_one_process(
    client: Client, fleet_files: list[Path], options: dict
) -> None:
    in_process = ostrel.fleet.query(fleet_files, **options)
    on_cluster = ostrel.fleet.query(fleet_files, client=client, **options)
    for frame in ("profiles", "groups", "combined"):
        pd.testing.assert_frame_equal(getattr(on_cluster, frame), getattr(in_process, frame))
    # Every profile's rows are its own query's groups.
    for path in fleet_files:
        own = ostrel.load(path).query(**options)
        rows = on_cluster.groups[on_cluster.groups["profile"] == str(path)]
        pd.testing.assert_frame_equal(
            rows.drop(columns="profile").reset_index(drop=True), own.groups
        )
        header = on_cluster.profiles[on_cluster.profiles["profile"] == str(path)].iloc[0]
        assert header["matched_sample_count"] == own.matched_sample_count
        assert header["profile_span_cycles"] == own.profile_span_cycles


def test_combined_groups_are_exact_over_every_sample(
    client: Client, fleet_files: list[Path]
) -> None:
    answer = ostrel.fleet.query(fleet_files, client=client, group_by="kernel", kind="compute")
    durations: dict[str, list[np.ndarray]] = {}
    for path in fleet_files:
        samples = ostrel.load(path).samples()
        matched = samples[(samples["kind"] == "compute") & (samples["duration"] > 0)]
        for kernel, rows in matched.groupby("kernel", observed=True):
            name = kernel if kernel else "(no kernel)"
            durations.setdefault(name, []).append(rows["duration"].to_numpy())
    assert list(answer.combined["name"]) == sorted(durations, key=lambda n: n.encode())
    for row in answer.combined.itertuples():
        values = np.sort(np.concatenate(durations[row.name]))
        last = len(values) - 1
        assert row.profile_count == len(durations[row.name])
        assert row.sample_count == len(values)
        assert row.work_cycles == int(values.astype(np.uint64).sum())
        assert row.p50_cycles == values[last * 50 // 100]
        assert row.p95_cycles == values[last * 95 // 100]
        assert row.maximum_cycles == values[-1]


@pytest.fixture
def bad_files(tmp_path: Path, fleet_files: list[Path]) -> dict[str, Path]:
    refused = tmp_path / "refused.json"
    refused.write_text('{"clock_hz": "fast"}')
    other_clock = tmp_path / "other-clock.ostrel"
    ostrel.generate(tiles=2, samples=10, clock_hz=1_000_000_000).save(other_clock)
    return {"missing": tmp_path / "missing.ostrel", "refused": refused, "clock": other_clock}


@pytest.mark.parametrize("on_cluster", [False, True], ids=["in-process", "cluster"])
def test_an_unusable_file_fails_the_run_with_its_message_unless_skipped(
    client: Client, fleet_files: list[Path], bad_files: dict[str, Path], on_cluster: bool
) -> None:
    use = client if on_cluster else None
    paths = [fleet_files[0], bad_files["refused"], fleet_files[1], bad_files["missing"]]
    with pytest.raises(ostrel.Error) as refused:
        ostrel.load(bad_files["refused"])
    with pytest.raises(OSError) as missing:
        ostrel.load(bad_files["missing"])
    # The first unusable file in the order given decides the failure.
    with pytest.raises(ostrel.Error) as failed:
        ostrel.fleet.calibrate(paths, target="t", build_id="b", client=use)
    assert str(failed.value) == str(refused.value) and str(bad_files["refused"]) in str(
        failed.value
    )
    with pytest.raises(OSError) as failed_os:
        ostrel.fleet.query(paths[2:], client=use, group_by="kernel")
    assert str(failed_os.value) == str(missing.value)

    database = ostrel.fleet.calibrate(paths, target="t", build_id="b", client=use, on_error="skip")
    assert database == ostrel.calibrate(fleet_files[:2], target="t", build_id="b")
    assert list(database.skipped["profile"]) == [str(bad_files["refused"]), str(bad_files["missing"])]
    assert list(database.skipped["error"]) == [str(refused.value), str(missing.value)]
    answer = ostrel.fleet.query(paths, client=use, on_error="skip", group_by="kernel")
    assert list(answer.profiles["profile"]) == [str(fleet_files[0]), str(fleet_files[1])]
    assert len(answer.skipped) == 2


@pytest.mark.parametrize("on_cluster", [False, True], ids=["in-process", "cluster"])
def test_calibration_refusals_name_the_files_and_clocks(
    client: Client, fleet_files: list[Path], bad_files: dict[str, Path], on_cluster: bool
) -> None:
    use = client if on_cluster else None
    paths = [fleet_files[0], fleet_files[1], bad_files["clock"], fleet_files[2]]
    with pytest.raises(ostrel.Error) as refused:
        ostrel.fleet.calibrate(paths, target="t", build_id="b", client=use)
    assert str(refused.value) == (
        f"profile clock frequencies differ: {fleet_files[0]} at 1330000000 Hz, "
        f"{bad_files['clock']} at 1000000000 Hz"
    )
    for nothing in ([], [bad_files["missing"]]):
        with pytest.raises(ostrel.Error, match="^at least one profile is required$"):
            ostrel.fleet.calibrate(nothing, target="t", build_id="b", client=use, on_error="skip")
    with pytest.raises(ostrel.Error, match="on_error"):
        ostrel.fleet.calibrate(paths, target="t", build_id="b", client=use, on_error="ignore")
    with pytest.raises(ostrel.Error, match="group_by"):
        ostrel.fleet.query(paths, client=use, group_by="colour")


def test_damaged_partials_are_refused_not_trusted(fleet_files: list[Path]) -> None:
    from ostrel import _core

    table = ostrel.load(fleet_files[0])._table
    partial = _core.calibration_partial(table, 0, "a")
    rng = np.random.default_rng(3)
    for _ in range(50):
        damaged = bytearray(partial)
        damaged[rng.integers(len(damaged))] ^= int(rng.integers(1, 256))
        with pytest.raises(ostrel.Error, match="not a calibration partial"):
            _core.merge_calibration_partials([partial, bytes(damaged)])
    with pytest.raises(ostrel.Error, match="not a fleet query partial"):
        _core.fleet_query_report(partial)


def _alive(pid: int) -> bool:
    """Whether any thread of process ``pid`` has yet to exit.

    The main thread shows as a zombie as soon as it has exited, while a thread blocked opening a
    pipe may still count as its reader: bytes written then are lost with the pipe."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return False
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/stat") as stat:
                if stat.read().rpartition(")")[2].split()[0] not in ("Z", "X"):
                    return True
        except FileNotFoundError:
            pass
    return False


def _scheduler_states(dask_scheduler) -> dict[str, str]:  # noqa: ANN001 (the scheduler's type)
    return {str(key): task.state for key, task in dask_scheduler.tasks.items()}


def test_a_worker_killed_mid_run_changes_nothing(
    client: Client, fleet_files: list[Path], tmp_path: Path
) -> None:
    # One profile comes through a named pipe that is fed only after a worker has been killed: the
    # task reading it is blocked in the middle of the run, with the other profiles' partials
    # already held on the workers, when the worker that reads it dies.
    gate = tmp_path / "gate.ostrel"
    os.mkfifo(gate)
    content = fleet_files[3].read_bytes()
    paths = [*fleet_files, gate, *fleet_files[:3]]
    expected = ostrel.fleet.calibrate(
        [*fleet_files, fleet_files[3], *fleet_files[:3]], target="t", build_id="b"
    )

    outcome: dict[str, object] = {}

    def run() -> None:
        try:
            outcome["database"] = ostrel.fleet.calibrate(
                paths, target="t", build_id="b", client=client
            )
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    runner = threading.Thread(target=run)
    runner.start()
    blocked_worker = None
    deadline = time.monotonic() + 60
    while blocked_worker is None and time.monotonic() < deadline:
        states = client.run_on_scheduler(_scheduler_states)
        # Loads whose partials are merged are forgotten; the one left running is the pipe's.
        loads = [s for k, s in states.items() if k.startswith("_calibration_task")]
        if loads.count("processing") == 1 and all(
            s in ("processing", "memory", "released", "forgotten") for s in loads
        ):
            for worker, keys in client.processing().items():
                if any(str(k).startswith("_calibration_task") for k in keys):
                    blocked_worker = worker
        time.sleep(0.05)
    assert blocked_worker is not None, "the pipe's task never became the last one running"
    pid = client.run(os.getpid, workers=[blocked_worker])[blocked_worker]
    os.kill(pid, signal.SIGKILL)
    assert runner.is_alive()

    # Feed the pipe to whichever worker runs the task again, once the killed one is gone: a reader
    # waiting to open the pipe counts as one, and bytes written for it would be lost with it.
    while _alive(pid):
        time.sleep(0.01)
    with open(gate, "wb") as pipe:
        pipe.write(content)
    runner.join(timeout=120)
    assert not runner.is_alive(), client.run_on_scheduler(_scheduler_states)
    assert "error" not in outcome, outcome.get("error")
    database = outcome["database"]
    assert database == expected
    client.wait_for_workers(2, timeout=60)
    assert pid not in client.run(os.getpid).values()

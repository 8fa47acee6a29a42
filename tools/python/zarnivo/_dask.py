"""Running batches of cases on a Dask cluster: the archive is sent to every worker once, and each
worker process opens it once and keeps it for every batch it runs, whatever the settings."""

import atexit
import hashlib
import os
import tempfile
import threading

_lock = threading.Lock()
_units = {}  # digest of the archive -> opened unit, per worker process


def _unit(digest, archive):
    from ._zarnivo import open_unit
    with _lock:
        unit = _units.get(digest)
        if unit is None:
            # The archive's bytes go to a file only while it is unpacked; the unpacked copy is
            # removed with the unit, at the latest when the worker process ends.
            handle, path = tempfile.mkstemp(prefix="zarnivo-worker-", suffix=".fmu")
            try:
                with os.fdopen(handle, "wb") as f:
                    f.write(archive)
                unit = _units[digest] = open_unit(path)
            finally:
                os.unlink(path)
    return unit


def _forget_units():
    with _lock:
        _units.clear()


atexit.register(_forget_units)


def run_batch(digest, archive, settings, header, rows, first_case, total_cases, trajectories):
    """One task: the summary columns of cases first_case, first_case + 1, ... (on the worker)."""
    from ._zarnivo import Runner
    runner = Runner(_unit(digest, archive), **settings)
    table = runner.prepare(header, rows)
    return runner.run(table, jobs=1, first_case=first_case, total_cases=total_cases, trajectories=trajectories)


def run_on_cluster(client, fmu, settings, header, rows, batch_size, trajectories):
    """The summary columns of every batch, in case order."""
    with open(fmu, "rb") as f:
        archive = f.read()
    digest = hashlib.sha256(archive).hexdigest()
    [shared] = client.scatter([archive], broadcast=True, hash=False)
    futures = [client.submit(run_batch, digest, shared, settings, header, rows[i:i + batch_size], i + 1,
                             len(rows), trajectories, pure=False)
               for i in range(0, len(rows), batch_size)]
    try:
        return client.gather(futures)
    finally:
        client.cancel(futures + [shared])

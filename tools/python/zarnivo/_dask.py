"""Running batches of cases on a Dask cluster: the archive is sent to every worker once, and each
worker process loads the unit once and keeps it for every batch it runs."""

import hashlib
import os
import tempfile
import threading

_lock = threading.Lock()
_runners = {}  # (digest of the archive, settings) -> Runner, per worker process
_directory = None


def _runner(digest, archive, settings):
    global _directory
    from ._zarnivo import Runner
    key = (digest, tuple(sorted((k, tuple(v) if isinstance(v, list) else v) for k, v in settings.items())))
    with _lock:
        runner = _runners.get(key)
        if runner is None:
            if _directory is None:
                _directory = tempfile.mkdtemp(prefix="zarnivo-worker-")
            path = os.path.join(_directory, digest + ".fmu")
            if not os.path.exists(path):
                with open(path + ".part", "wb") as f:
                    f.write(archive)
                os.replace(path + ".part", path)
            runner = _runners[key] = Runner(path, **settings)
    return runner


def run_batch(digest, archive, settings, header, rows, first_case, total_cases, trajectories):
    """One task: the summary columns of cases first_case, first_case + 1, ... (on the worker)."""
    runner = _runner(digest, archive, settings)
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

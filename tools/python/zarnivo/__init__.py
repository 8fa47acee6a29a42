"""Simulation and parameter studies of FMI 2.0 and FMI 3.0 units, on local threads or a Dask cluster,
and FMI 2.0 instances driven step by step.

    import zarnivo
    result = zarnivo.simulate("Zarnivo.fmu", parameters={"V.V": 60}, record=["L.i"])
    summary = zarnivo.sweep("Zarnivo.fmu", {"V.V": [20, 30], "R.R": 10}, record="L.i")

Both run the unit the way ``zarnivo-sim`` and ``zarnivo-sweep`` do and give the same numbers.

    with zarnivo.Instance("Zarnivo.fmu") as unit:
        unit.initialize()
        saved = unit.get_state()
        unit.do_step(0.0, 1e-6)
        unit.set_state(saved)   # and step again

A co-simulation master steps an Instance, saves and restores its state and retries a step the
unit discarded (StepDiscarded).
"""

import atexit
import math
import os
import threading

try:
    import numpy  # noqa: F401  (the results are numpy arrays)
except ImportError as error:  # pragma: no cover - depends on the interpreter
    raise ImportError(
        "zarnivo needs numpy and pandas: install the wheel with pip into an environment that has them "
        "(on Debian: python3-numpy and python3-pandas for /usr/bin/python3, and a venv made with "
        "--system-site-packages)") from error

from ._version import __version__
from ._zarnivo import (CaseError, ExperimentError, FmuError, InstanceError, LoadError, OutputError, Runner,
                       SimulationError, State, StepDiscarded, open_unit, read_case_rows)
from ._zarnivo import Instance as _Instance

__all__ = ["simulate", "sweep", "Instance", "State", "SimulationError", "StepDiscarded", "InstanceError",
           "CaseError", "ExperimentError", "FmuError", "LoadError", "OutputError", "__version__"]

# One opened unit per archive for the life of the process: the archive is unpacked and its binary
# loaded once, not on every call. An archive that changed on disk is opened again.
_units_lock = threading.Lock()
_units = {}  # real path -> ((device, inode, size, modification time), unit)


def _unit(fmu):
    path = os.fspath(fmu)
    try:
        real = os.path.realpath(path)
        info = os.stat(real)
    except OSError:
        return open_unit(path)  # its error names the archive and what is wrong
    identity = (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)
    with _units_lock:
        entry = _units.get(real)
        if entry is None or entry[0] != identity:
            entry = _units[real] = (identity, open_unit(path))
    return entry[1]


def _forget_units():
    # The unpacked archives are removed and the binaries unloaded before the interpreter goes.
    with _units_lock:
        _units.clear()


atexit.register(_forget_units)


class Instance(_Instance):
    """One instance of the unit in an archive, driven call by call (FMI 2.0).

    Instance(fmu, kind="cs", name=None, logger=None, log_categories=None): kind "cs"
    (co-simulation) or "me" (model exchange); name the instance name (default: the model
    identifier). logger(status, category, message) receives the unit's messages after each call
    (status as "OK", "Warning", "Discard", "Error" or "Fatal", value references replaced by names); log_categories (a
    name or a list, "all" or "none") chooses what the unit logs, by default its warnings, discards
    and errors. With categories and no logger the messages go to standard error.

    set(name, value) or set({name: value}) before initialize(); initialize(start_time=None,
    stop_time=None, tolerance=None); do_step(t, h); get(name) or get([names]); terminate().
    get_state() saves the state (zarnivo.State, get_state(into=state) overwrites one),
    set_state(state) restores it, in this or another instance of the same archive and kind;
    serialize(state=None) gives bytes that deserialize(bytes) turns back into a State, in any
    process. `time` is where the instance stands.

    A step the unit could not complete raises StepDiscarded (its `time` is where the unit
    stopped); a call the unit refuses raises SimulationError with the unit's reason; a call the
    instance cannot take now raises InstanceError and changes nothing. Every call releases the GIL.
    The archive is opened once per process, as for simulate(). Use it as a context manager, or
    close() it; its states are freed with it.
    """

    def __init__(self, fmu, kind="cs", name=None, logger=None, log_categories=None):
        if isinstance(log_categories, str):
            log_categories = [log_categories]
        super().__init__(_unit(fmu), kind, name, logger,
                         None if log_categories is None else [str(c) for c in log_categories])

    def __repr__(self):
        state = "closed" if self.closed else f"t = {self.time}"
        return f"<zarnivo.Instance {self.name!r} ({self.kind}), {state}>"


def _settings(mode, start_time, stop_time, tolerance, output_interval, step, record):
    if isinstance(record, (str, os.PathLike)):
        record = [record]  # one name, not a sequence of letters
    return dict(mode=mode, start_time=start_time, stop_time=stop_time, tolerance=tolerance,
                output_interval=output_interval, step=step,
                record=None if record is None else [str(name) for name in record])


def _positive_count(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"{name} must be a positive whole number (got {value!r})")
    return value


def _text(value):
    """A case value as the text the unit's variable types parse (exact for floats)."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or type(value).__name__ == "bool_":
        return "true" if value else "false"
    if isinstance(value, int) or (hasattr(value, "dtype") and value.dtype.kind in "iu"):
        return str(int(value))
    if isinstance(value, float) or hasattr(value, "dtype"):
        return repr(float(value))  # the shortest text that reads back as the same double
    raise TypeError(f"unsupported case value {value!r} of type {type(value).__name__}")


def _column(values):
    """The values of one column, or None for a single value that stands for every case."""
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        return None
    if hasattr(values, "ndim") and values.ndim == 0:  # a numpy scalar
        return None
    return list(values)


def _case_rows(cases):
    """(header, rows of texts) from a DataFrame, a dict of columns or a list of dicts."""
    if hasattr(cases, "columns") and hasattr(cases, "itertuples"):  # a pandas DataFrame
        header = [str(c) for c in cases.columns]
        rows = [[_text(v) for v in row] for row in cases.itertuples(index=False, name=None)]
        return header, rows
    if isinstance(cases, dict):
        header = [str(name) for name in cases]
        columns = [_column(values) for values in cases.values()]
        lengths = {len(c) for c in columns if c is not None}
        if len(lengths) > 1:
            raise CaseError("cases: the columns have different lengths "
                            + ", ".join(f"{n}: {len(c)}" for n, c in zip(header, columns) if c is not None))
        count = lengths.pop() if lengths else 1
        # A single value is the same in every case.
        columns = [[value] * count if column is None else column
                   for value, column in zip(cases.values(), columns)]
        return header, [[_text(c[i]) for c in columns] for i in range(count)]
    rows = list(cases)
    if not rows:
        return [], []
    header = [str(name) for name in rows[0]]
    out = []
    for number, row in enumerate(rows, start=1):
        if set(map(str, row)) != set(header):
            raise CaseError(f"case {number}: names {sorted(map(str, row))} differ from the first case's {header}")
        values = {str(k): v for k, v in row.items()}
        out.append([_text(values[name]) for name in header])
    return header, out


def simulate(fmu, parameters=None, mode="me", start_time=None, stop_time=None, tolerance=None,
             output_interval=None, step=None, record=None):
    """Simulates the unit once and returns a dict of numpy arrays: "time" and each recorded variable.

    parameters: {name: value} set before initialization (parameters and start values).
    Unset times and the tolerance come from the unit's DefaultExperiment; record (a name or a
    list of names) defaults to the states. Events give two rows at their instant (before and
    after), as in zarnivo-sim's CSV. In co-simulation ("cs") the rows come every communication
    step, or every n-th for an output_interval of n steps.
    Raises SimulationError with the failing call and time when the run fails; Ctrl-C stops the
    run (KeyboardInterrupt). The archive is opened once per process and kept for later calls.
    """
    runner = Runner(_unit(fmu), **_settings(mode, start_time, stop_time, tolerance, output_interval,
                                            step, record))
    parameters = dict(parameters or {})
    header = [str(name) for name in parameters]
    cases = runner.prepare(header, [[_text(v) for v in parameters.values()]], one_run=True)
    return runner.simulate(cases)


def sweep(fmu, cases, client=None, mode="me", start_time=None, stop_time=None, tolerance=None,
          output_interval=None, step=None, record=None, jobs=None, batch_size=None, trajectories=None):
    """Runs every case and returns the summary as a pandas DataFrame, one row per case in order.

    cases: a DataFrame, a dict of columns (a single value stands for every case), a list of dicts
    ({name: value}) or the path of a CSV file as zarnivo-sweep reads it. The columns are those of
    zarnivo-sweep's summary: "case", the inputs, "status" ("ok" or the error text), "final(X)",
    "min(X)", "max(X)" per recorded variable (NaN for a failed case), "events", "steps",
    "wall_time".

    Without a client the cases run on `jobs` local threads (default: the cores). With a
    distributed.Client they are mapped over the cluster in batches of `batch_size` cases (default:
    about four batches per worker thread); each worker process loads the unit once.
    All cases are checked before any runs (CaseError). Ctrl-C stops the sweep with a
    KeyboardInterrupt whose `summary` holds the cases run so far (status "not run" for the rest).
    """
    import pandas as pd

    jobs = _positive_count("jobs", jobs)
    batch_size = _positive_count("batch_size", batch_size)
    settings = _settings(mode, start_time, stop_time, tolerance, output_interval, step, record)
    fmu = os.fspath(fmu)
    runner = Runner(_unit(fmu), **settings)
    # Every name and value is checked before anything runs.
    if isinstance(cases, (str, os.PathLike)):
        table = runner.read_cases(os.fspath(cases))  # messages name the file's lines
        header, rows = read_case_rows(os.fspath(cases))
    else:
        header, rows = _case_rows(cases)
        table = runner.prepare(header, rows)
    trajectories = "" if trajectories is None else os.fspath(trajectories)
    if trajectories:
        os.makedirs(trajectories, exist_ok=True)
    if client is None:
        try:
            columns = runner.run(table, jobs=jobs or os.cpu_count() or 1, trajectories=trajectories)
        except KeyboardInterrupt as interrupt:
            columns = getattr(interrupt, "_zarnivo_columns", None)
            if columns is not None:
                interrupt.summary = pd.DataFrame(columns)
            raise
        return pd.DataFrame(columns)

    from . import _dask
    threads = max(1, sum(client.nthreads().values()))
    size = batch_size or max(1, math.ceil(len(rows) / (4 * threads)))
    parts = _dask.run_on_cluster(client, fmu, settings, header, rows, size, trajectories)
    return pd.concat([pd.DataFrame(p) for p in parts], ignore_index=True)

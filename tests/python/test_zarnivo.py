"""The Python package against the command-line tools: the same numbers, bit for bit."""
import logging
import subprocess
import threading

import numpy as np
import pandas as pd
import pytest

import zarnivo

# Gate pulses at 20 and 70 µs: every case fires the triac twice.
STOP = "1e-4"
CASES = pd.DataFrame({"V.V": [12.5, 17.5, 25.0, 50.0], "R.R": [12.0, 22.5, 10.0, 22.5]})


def read_summary(path):
    # round_trip: pandas' default float parser may miss the last bit.
    return pd.read_csv(path, float_precision="round_trip", keep_default_na=False, na_values=[""])


def run_sweep_tool(zarnivo_sweep, fmu, cases, tmp_path, *extra):
    cases_path = tmp_path / "cases.csv"
    # Booleans as the unit's type parses them (true/false), floats in their exact shortest form.
    text = cases.apply(lambda c: c.map({True: "true", False: "false"}) if c.dtype == bool else c)
    text.to_csv(cases_path, index=False, float_format=repr)
    out = tmp_path / "summary.csv"
    subprocess.run([str(zarnivo_sweep), str(fmu), "--cases", str(cases_path), "--out", str(out), "--quiet",
                    *extra], check=True)
    return read_summary(out)


def assert_same_summary(frame, tool):
    # Wall times differ from run to run; everything else is equal, dtypes included.
    pd.testing.assert_frame_equal(frame.drop(columns="wall_time"), tool.drop(columns="wall_time"),
                                  check_exact=True)


def test_simulate_equals_zarnivo_sim(zarnivo_fmu, zarnivo_sim, tmp_path):
    csv = tmp_path / "sim.csv"
    subprocess.run([str(zarnivo_sim), str(zarnivo_fmu), "--stop", STOP, "--set", "V.V=12.5", "--set", "R.R=20",
                    "--record", "L.i,V.v", "--csv", str(csv), "--quiet"], check=True)
    expected = np.loadtxt(csv, delimiter=",", skiprows=1)
    result = zarnivo.simulate(zarnivo_fmu, parameters={"V.V": 12.5, "R.R": 20}, stop_time=float(STOP),
                              record=["L.i", "V.v"])
    assert list(result) == ["time", "L.i", "V.v"]
    for column, name in enumerate(result):
        assert result[name].dtype == np.float64
        np.testing.assert_array_equal(result[name], expected[:, column])


def test_simulate_releases_the_gil(zarnivo_fmu):
    # A Python thread counts while the unit runs; with the GIL held it could not count at all.
    count, running = [0], [True]

    def counter():
        while running[0]:
            count[0] += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        before = count[0]
        zarnivo.simulate(zarnivo_fmu, parameters={"V.V": 12.5, "R.R": 20}, stop_time=float(STOP))
        during = count[0] - before
    finally:
        running[0] = False
        thread.join()
    assert during > 1000


@pytest.mark.parametrize("call, error, message", [
    (dict(parameters={"e": -1.0}), zarnivo.SimulationError, "fmi2ExitInitializationMode"),
    (dict(parameters={"nosuch": 1.0}), zarnivo.CaseError, "^unknown variable 'nosuch' in parameters$"),
    (dict(parameters={"E": 0.5}), zarnivo.CaseError, r"^unknown variable 'E' in parameters \(did you mean 'e'\?\)$"),
    (dict(parameters={"g": "fast"}), zarnivo.CaseError, "^invalid value 'fast' for Real variable 'g' in parameters$"),
    (dict(record="H"), zarnivo.ExperimentError, r"^unknown variable 'H' in record \(did you mean 'h'\?\)$"),
    (dict(tolerance=2.0), zarnivo.ExperimentError, r"relative tolerance 2 \(tolerance\) must lie between 0 and 1"),
    (dict(mode="cs", step=0.1, output_interval=0.05), zarnivo.ExperimentError,
     r"output interval 0.05 s \(output_interval\) must be a multiple of the communication step 0.1 s \(step\)"),
])
def test_simulate_errors_speak_of_its_arguments(toy_fmu, call, error, message):
    with pytest.raises(error, match=message):
        zarnivo.simulate(toy_fmu, stop_time=0.1, **call)


def test_simulate_takes_a_name_as_record_and_rows_come_every_nth_communication_step(toy_fmu):
    result = zarnivo.simulate(toy_fmu, record="h", stop_time=1.0)
    assert list(result) == ["time", "h"]
    # Co-simulation: communication points start + k * step, exact decimals, a row every 5 steps.
    cs = zarnivo.simulate(toy_fmu, mode="cs", step=0.01, output_interval=0.05, stop_time=1.0, record="h")
    assert cs["time"].tolist() == [k / 20 for k in range(21)]


def test_sweep_on_threads_equals_zarnivo_sweep(toy_fmu, zarnivo_sweep, tmp_path):
    cases = pd.DataFrame({"e": [0.5, 0.9, -1.0, 0.7], "kickEnabled": [True, False, True, True]})
    tool = run_sweep_tool(zarnivo_sweep, toy_fmu, cases, tmp_path, "--record", "h,bounces")
    frame = zarnivo.sweep(toy_fmu, cases, record=["h", "bounces"], jobs=3)
    assert_same_summary(frame, tool)
    assert list(frame["status"] == "ok") == [True, True, False, True]
    # The other forms of cases give the same summary.
    for other in (cases.to_dict(orient="list"), cases.to_dict(orient="records"), tmp_path / "cases.csv"):
        assert_same_summary(zarnivo.sweep(toy_fmu, other, record=["h", "bounces"], jobs=2), tool)


@pytest.mark.parametrize("mode", ["me", "cs"])
def test_fmi3_twin_gives_the_fmi2_units_numbers(toy_fmu, toy3_fmu, mode):
    # The same ball behind FMI 2.0 and FMI 3.0: the package reads the version from the archive.
    record = ["h", "v", "bounces", "resting"]
    parameters = {"kickEnabled": True, "kickTime": 0.2, "e": 0.6}
    expected = zarnivo.simulate(toy_fmu, parameters=parameters, mode=mode, record=record)
    result = zarnivo.simulate(toy3_fmu, parameters=parameters, mode=mode, record=record)
    assert list(result) == list(expected)
    for name in expected:
        np.testing.assert_array_equal(result[name], expected[name])
    cases = {"e": [0.5, 0.7, 0.9], "g": [9.81, 1.62, 3.71]}
    assert_same_summary(zarnivo.sweep(toy3_fmu, cases, mode=mode, record=["h"], jobs=3),
                        zarnivo.sweep(toy_fmu, cases, mode=mode, record=["h"], jobs=3))


def test_sweep_checks_cases_before_running(toy_fmu, tmp_path):
    with pytest.raises(zarnivo.CaseError, match="^case 2: invalid value 'nan' for Real variable 'e'$"):
        zarnivo.sweep(toy_fmu, {"e": [0.5, float("nan")]}, trajectories=tmp_path / "t")
    with pytest.raises(zarnivo.CaseError, match="different lengths"):
        zarnivo.sweep(toy_fmu, {"e": [0.5, 0.6], "g": [9.81]})
    with pytest.raises(zarnivo.CaseError, match=r"^unknown variable 'G' in the cases \(did you mean 'g'\?\)$"):
        zarnivo.sweep(toy_fmu, {"G": [9.81]})
    for jobs in (0, -1, 1.5, True):
        with pytest.raises(ValueError, match="jobs must be a positive whole number"):
            zarnivo.sweep(toy_fmu, {"e": [0.5]}, jobs=jobs)
    with pytest.raises(ValueError, match="batch_size must be a positive whole number"):
        zarnivo.sweep(toy_fmu, {"e": [0.5]}, batch_size=0)
    assert not (tmp_path / "t").exists() or not any((tmp_path / "t").iterdir())


def test_a_single_value_stands_for_every_case(toy_fmu):
    summary = zarnivo.sweep(toy_fmu, {"e": [0.5, 0.6, 0.7], "g": 9.0}, stop_time=0.5, record="h", jobs=2)
    assert summary["g"].tolist() == [9.0, 9.0, 9.0]
    assert summary["e"].tolist() == [0.5, 0.6, 0.7]
    alone = zarnivo.sweep(toy_fmu, {"g": 9.0}, stop_time=0.5, record="h")
    assert len(alone) == 1 and alone["status"][0] == "ok"


def test_a_failed_case_carries_the_units_own_message(zarnivo_fmu, capfd):
    # L.L = 0: the unit's division guard fails the event iteration and explains it only on
    # standard output, where the text still goes.
    summary = zarnivo.sweep(zarnivo_fmu, {"L.L": [2e-6, 0.0]}, stop_time=1e-5, record="L.i", jobs=2)
    assert summary["status"][0] == "ok"
    assert summary["status"][1] == ("fmi2NewDiscreteStates failed with fmi2Error at t = 0: division by zero at "
                                    "time 0, (a=0) / (b=0), where divisor b expression is: L.L")
    assert "where divisor b expression is: L.L" in capfd.readouterr().out


def test_sweep_on_a_local_cluster_equals_zarnivo_sweep(zarnivo_fmu, zarnivo_sweep, tmp_path):
    distributed = pytest.importorskip("distributed")
    tool = run_sweep_tool(zarnivo_sweep, zarnivo_fmu, CASES, tmp_path, "--stop", STOP, "--record", "L.i")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(2, timeout=180)  # worker processes can be slow to start
        frame = zarnivo.sweep(zarnivo_fmu, CASES, client=client, stop_time=float(STOP), record=["L.i"], batch_size=1)
    assert_same_summary(frame, tool)

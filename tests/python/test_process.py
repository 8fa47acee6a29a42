"""The package inside a long-lived process: the unit opened once per archive, nothing left behind in
the temporary directory, a bounded cache on the workers of a cluster, and Ctrl-C while it runs."""
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import zarnivo


def mapped_units(name):
    """The distinct files named `name` mapped into this process."""
    with open("/proc/self/maps") as maps:
        return {line.split()[-1] for line in maps if line.rstrip().endswith("/" + name)}


def test_many_calls_open_the_archive_once(zarnivo_fmu):
    # More calls than the process has thread keys (1024): every load of the unit used to take one.
    for _ in range(1100):
        zarnivo.simulate(zarnivo_fmu, stop_time=1e-6)
    assert len(mapped_units("Zarnivo.so")) == 1


def test_an_archive_changed_on_disk_is_opened_again(zarnivo_fmu, toy_fmu, tmp_path):
    archive = tmp_path / "unit.fmu"
    shutil.copy(zarnivo_fmu, archive)
    assert "L.i" in zarnivo.simulate(archive, stop_time=1e-6)
    shutil.copy(toy_fmu, archive)
    os.utime(archive, ns=(0, 1))  # a different time, whatever the clock's resolution
    assert list(zarnivo.simulate(archive, stop_time=0.1)) == ["time", "h", "v"]


def run_script(code, *args, env=None, timeout=300):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], env=env, text=True,
                          capture_output=True, timeout=timeout)


def test_nothing_is_left_in_the_temporary_directory_and_workers_keep_one_unit(zarnivo_fmu, tmp_path):
    pytest.importorskip("distributed")
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    # A script of its own (the exit of the process is what is tested), guarded for the worker
    # processes that Dask starts.
    code = """
        import logging, sys
        import distributed, zarnivo

        def mapped():
            with open("/proc/self/maps") as maps:
                return len({l.split()[-1] for l in maps if l.rstrip().endswith("/Zarnivo.so")})

        if __name__ == "__main__":
            fmu = sys.argv[1]
            zarnivo.simulate(fmu, stop_time=1e-6)
            with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \\
                    distributed.Client(cluster) as client:
                client.wait_for_workers(2, timeout=180)
                # Other settings on the same archive: the workers keep the unit they have.
                for stop in (1e-5, 2e-5, 3e-5):
                    zarnivo.sweep(fmu, {"V.V": [10.0, 20.0, 30.0, 40.0]}, client=client, stop_time=stop,
                                  batch_size=1)
                print(sorted(client.run(mapped).values()))
    """
    result = run_script(code, zarnivo_fmu, env={**os.environ, "TMPDIR": str(temporary)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[0] == "[1, 1]"
    assert [p.name for p in temporary.iterdir() if "zarnivo" in p.name] == []


@pytest.mark.parametrize("call", [
    "zarnivo.sweep(fmu, {'V.V': [10.0 + i * 1e-3 for i in range(4000)]}, jobs=2)",
    "zarnivo.simulate(fmu, stop_time=1.0)",
])
def test_ctrl_c_stops_a_run_with_keyboard_interrupt(zarnivo_fmu, call):
    # Either run takes many minutes; Ctrl-C ends it at once, a sweep handing on what it has.
    code = f"""
        import sys, zarnivo
        fmu = sys.argv[1]
        print("running", flush=True)
        try:
            {call}
            print("finished")
        except KeyboardInterrupt as interrupt:
            summary = getattr(interrupt, "summary", None)
            print("interrupted", "" if summary is None else f"{{len(summary)}} {{(summary.status == 'not run').sum()}}")
    """
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), str(zarnivo_fmu)],
                               stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "running\n"
        time.sleep(1.0)  # the run is under way
        process.send_signal(signal.SIGINT)
        out, _ = process.communicate(timeout=120)
    finally:
        process.kill()
    words = out.split()
    assert words[0] == "interrupted", out
    if "sweep" in call:
        assert int(words[1]) == 4000 and 0 < int(words[2]) < 4000

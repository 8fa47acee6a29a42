"""The README's examples: each is a file in examples/ that the README shows whole, and each runs as it
stands, from a checkout whose build/ is built (here a directory of the test's own, with build/ the
build tree)."""
import os
import re
import subprocess
import sys

import pytest


def readme_blocks(source_dir):
    """{examples/NAME: the code block the README shows under its link}."""
    text = (source_dir / "README.md").read_text()
    pattern = re.compile(r"^\[(examples/[^\]]+)\]\(\1\):\n```[a-z]*\n(.*?)^```$", re.M | re.S)
    return {name: code for name, code in pattern.findall(text)}


def test_the_readme_shows_every_example_as_it_is(source_dir):
    files = {f"examples/{p.name}": p.read_text() for p in (source_dir / "examples").iterdir()}
    assert readme_blocks(source_dir) == files


@pytest.fixture()
def checkout(build_dir, tmp_path):
    (tmp_path / "build").symlink_to(build_dir)
    return tmp_path


EXAMPLES = {
    "instance_rollback.py": ["after the rollback", "resumed from out/checkpoint.bin at t = 2.5e-05 s"],
    "simulate.py": ["peak L.i"],
    "sweep.py": ["max(L.i)"],
    "sweep_dask.py": ["max(L.i)"],
    "sweep_peak.py": ["99 cases", "out/sweep-peak-py.png"],
    "zarnivo-sim.sh": ["Amplitude of sine wave", "rows written to out/cs.csv", "messages of the unit written to out/v60-calls.log"],
}


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_example_runs_as_it_stands(source_dir, checkout, name):
    if name == "sweep_peak.py":
        pytest.importorskip("matplotlib")
    if name == "sweep_dask.py":
        pytest.importorskip("distributed")
    script = source_dir / "examples" / name
    command = [sys.executable, str(script)] if name.endswith(".py") else ["bash", str(script)]
    result = subprocess.run(command, cwd=checkout, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    for expected in EXAMPLES[name]:
        assert expected in result.stdout, result.stdout[-3000:]


def test_the_worked_example_script_runs(source_dir, build_dir, tmp_path):
    env = {**os.environ, "BUILD": str(build_dir), "OUT": str(tmp_path)}
    result = subprocess.run([str(source_dir / "scripts" / "sweep-example.sh")], env=env, capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    assert (tmp_path / "sweep-peak.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

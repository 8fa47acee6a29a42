"""The package as a user gets it: the wheel installed into a virtual environment, cmake --install,
and a clear word when numpy is missing."""
import importlib.metadata
import os
import pathlib
import subprocess
import sys

import zarnivo


def test_the_tests_run_on_the_installed_wheel():
    venv = pathlib.Path(os.environ["ZARNIVO_VENV"]).resolve()
    assert pathlib.Path(zarnivo.__file__).resolve().is_relative_to(venv)
    assert importlib.metadata.version("zarnivo") == zarnivo.__version__
    requires = importlib.metadata.requires("zarnivo")
    assert {"numpy", "pandas", 'distributed; extra == "distributed"'} <= set(requires)


def test_without_numpy_the_import_says_what_is_missing():
    # -S: no site packages, so neither Debian's numpy; the installed package alone on the path.
    site = pathlib.Path(zarnivo.__file__).parent.parent
    result = subprocess.run([sys.executable, "-S", "-c", f"import sys; sys.path.insert(0, {str(site)!r}); import zarnivo"],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert "zarnivo needs numpy and pandas" in result.stderr


def test_cmake_install_puts_the_tools_the_unit_and_the_package_under_the_prefix(build_dir, tmp_path):
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(tmp_path)], check=True,
                   capture_output=True)
    for tool in ("zarnivo-sim", "zarnivo-sweep"):
        subprocess.run([str(tmp_path / "bin" / tool), "--help"], check=True, capture_output=True)
    fmu = tmp_path / "share" / "zarnivo" / "Zarnivo.fmu"
    assert fmu.is_file()
    [site] = (tmp_path / "lib").glob("python3.*/dist-packages")
    code = "import sys, zarnivo; print(zarnivo.__file__); print(len(zarnivo.simulate(sys.argv[1], stop_time=1e-6)['time']))"
    result = subprocess.run(["/usr/bin/python3", "-c", code, str(fmu)], env={**os.environ, "PYTHONPATH": str(site)},
                            capture_output=True, text=True, check=True)
    path, rows = result.stdout.split()
    assert pathlib.Path(path).is_relative_to(site) and int(rows) > 1


def test_no_bytecode_is_left_in_the_source_tree():
    assert not (pathlib.Path(__file__).parent / "__pycache__").exists()

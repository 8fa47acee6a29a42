"""Paths of the built tools, archives and trees, given by CTest in the environment. The tests run
in the virtual environment CTest installed the wheel into (ZARNIVO_VENV)."""
import os
import pathlib

import pytest


def _path(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run the tests through CTest)")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def zarnivo_fmu():
    path = _path("ZARNIVO_FMU")
    if not path.exists():
        pytest.skip(f"{path} is not built yet")
    return path


@pytest.fixture(scope="session")
def toy_fmu():
    return _path("TOYBALL_FMU")


@pytest.fixture(scope="session")
def zarnivo_sim():
    return _path("ZARNIVO_SIM")


@pytest.fixture(scope="session")
def zarnivo_sweep():
    return _path("ZARNIVO_SWEEP")


@pytest.fixture(scope="session")
def toy3_fmu():
    return _path("TOYBALL3_FMU")


@pytest.fixture(scope="session")
def build_dir():
    return _path("ZARNIVO_BUILD_DIR")


@pytest.fixture(scope="session")
def source_dir():
    return _path("ZARNIVO_SOURCE_DIR")

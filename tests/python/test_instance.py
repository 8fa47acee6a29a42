"""zarnivo.Instance, the way a co-simulation master uses it: steps, rollbacks that repeat the steps bit
for bit across a triac firing, states moved between instances and processes as bytes, refused bytes,
a discarded step and its retry, and misuse that raises without changing the instance."""
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import zarnivo

H = 1e-6  # communication step; the gate pulse at 20 µs fires the triac
RECORDED = ["L.i", "simpleTriac.thyristor.vControl", "simpleTriac.thyristor1.vControl", "V.v",
            "simpleTriac.thyristor.vAK", "simpleTriac.idealDiode.i"]


def steps(unit, first, last):
    """Steps k = first .. last-1 and the recorded values after each, as raw bits."""
    values = []
    for k in range(first, last):
        unit.do_step(k * H, H)
        values.append([unit.time, *unit.get(RECORDED)])
    return np.array(values).view(np.uint64)


def at_15_us(fmu):
    unit = zarnivo.Instance(fmu)
    unit.initialize()
    steps(unit, 0, 15)
    return unit


def crosses_the_firing(bits):
    current = bits.view(np.float64)[:, 1]
    return abs(current[0]) < 1e-3 and abs(current[-1]) > 0.1


def test_a_rollback_repeats_the_steps_bit_for_bit_across_a_firing(zarnivo_fmu):
    with at_15_us(zarnivo_fmu) as unit:
        saved = unit.get_state()
        assert saved.time == unit.time == pytest.approx(15 * H, rel=1e-12)
        first = steps(unit, 15, 40)
        assert crosses_the_firing(first)

        unit.set_state(saved)
        assert unit.time == saved.time
        np.testing.assert_array_equal(steps(unit, 15, 40), first)
        # The same state overwritten in place, and set into another instance of the archive.
        unit.set_state(saved)
        assert unit.get_state(into=saved) is saved
        np.testing.assert_array_equal(steps(unit, 15, 40), first)
        with zarnivo.Instance(zarnivo_fmu) as other:
            other.set_state(saved)
            np.testing.assert_array_equal(steps(other, 15, 40), first)


CONTINUE_IN_ANOTHER_PROCESS = """
    import sys
    import numpy as np
    import zarnivo
    fmu, path = sys.argv[1:]
    with zarnivo.Instance(fmu) as unit:
        unit.set_state(unit.deserialize(open(path, "rb").read()))
        values = []
        for k in range(15, 40):
            unit.do_step(k * 1e-6, 1e-6)
            values.append([unit.time, *unit.get({recorded!r})])
    sys.stdout.write(np.array(values).tobytes().hex())
"""


def test_a_serialized_state_continues_bit_for_bit_in_another_instance_and_process(zarnivo_fmu, tmp_path):
    with at_15_us(zarnivo_fmu) as unit:
        data = unit.serialize()
        assert isinstance(data, bytes) and unit.serialize(unit.get_state()) == data
        first = steps(unit, 15, 40)
    assert crosses_the_firing(first)

    with zarnivo.Instance(zarnivo_fmu) as other:
        restored = other.deserialize(bytearray(data))
        other.set_state(restored)
        assert other.time == pytest.approx(15 * H, rel=1e-12)
        np.testing.assert_array_equal(steps(other, 15, 40), first)

    path = tmp_path / "state.bin"
    path.write_bytes(data)
    code = textwrap.dedent(CONTINUE_IN_ANOTHER_PROCESS.format(recorded=RECORDED))
    result = subprocess.run([sys.executable, "-c", code, str(zarnivo_fmu), str(path)], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == first.tobytes().hex()


def flip(data, index):
    return data[:index] + bytes([data[index] ^ 0x01]) + data[index + 1:]


@pytest.mark.parametrize("damage, reason", [
    (lambda b: b"", "no state header"),
    (lambda b: b[:100], "the state is truncated"),
    (lambda b: bytes(np.random.default_rng(7).integers(0, 256, len(b), dtype=np.uint8)), "no state header"),
    (lambda b: flip(b, len(b) // 2), "checksum does not match"),
    (lambda b: flip(b, 10), "format version"),
], ids=["empty", "truncated", "random", "changed byte", "other version"])
def test_bad_bytes_are_refused_with_the_units_reason_and_change_nothing(zarnivo_fmu, damage, reason):
    with at_15_us(zarnivo_fmu) as unit, at_15_us(zarnivo_fmu) as twin:
        data = unit.serialize()
        twin.serialize()  # taking a state restarts the integrator there: the twin does the same
        with pytest.raises(zarnivo.SimulationError, match=reason):
            unit.deserialize(damage(data))
        np.testing.assert_array_equal(steps(unit, 15, 25), steps(twin, 15, 25))


def test_a_discarded_step_says_where_the_unit_stands_and_the_master_retries_from_a_saved_state(zarnivo_fmu):
    with zarnivo.Instance(zarnivo_fmu) as healthy, zarnivo.Instance(zarnivo_fmu) as unit:
        healthy.initialize()
        saved = healthy.get_state()
        # A source so large that no thyristor voltage carries the current once it flows.
        unit.set("V.V", 1e50)
        unit.initialize()
        with pytest.raises(zarnivo.StepDiscarded, match="retry with a smaller step") as discarded:
            unit.do_step(0.0, H)
        assert isinstance(discarded.value, zarnivo.SimulationError)
        assert (discarded.value.time, discarded.value.terminated) == (0.0, False)
        assert unit.time == 0.0
        unit.set_state(saved)
        unit.do_step(0.0, H)
        assert unit.time == H and unit.get("V.V") == 30.0


@pytest.fixture()
def fresh(zarnivo_fmu):
    with zarnivo.Instance(zarnivo_fmu) as unit:
        yield unit


def initialized(unit):
    unit.initialize()
    return unit


# (set-up, the misuse, the error, its message): each leaves the instance as it was.
MISUSE = [
    (None, lambda u: u.get("L.i"), zarnivo.InstanceError, r"get\(\) before initialize\(\)"),
    (None, lambda u: u.do_step(0.0, H), zarnivo.InstanceError, r"do_step\(\) before initialize\(\)"),
    (initialized, lambda u: u.initialize(), zarnivo.InstanceError, "was called already"),
    (initialized, lambda u: (u.terminate(), u.do_step(0.0, H)), zarnivo.InstanceError, "after terminate"),
    (None, lambda u: u.set("v.v0", 1.0), ValueError, r"unknown variable 'v.v0' in set\(\) \(did you mean"),
    (initialized, lambda u: u.get(["L.i", "L.j"]), ValueError, r"unknown variable 'L.j' in get\(\)"),
    (None, lambda u: u.set("R.T", 300.0), ValueError, "'R.T' cannot be set .causality calculatedParameter"),
    (None, lambda u: u.set("V.V", "30"), TypeError, r"Real variable 'V.V' takes a number \(got str\)"),
    (None, lambda u: u.set("V.V", True), TypeError, "takes a number"),
    (None, lambda u: u.set("V.V", float("nan")), ValueError, "invalid value 'nan' for Real variable 'V.V'"),
    (None, lambda u: u.set({"R.R": 10.0, 3: 1.0}), TypeError, "names as str"),
    (initialized, lambda u: u.get(7), TypeError, "not iterable"),
    (None, lambda u: u.deserialize("state"), TypeError, r"deserialize\(\) takes bytes \(got str\)"),
    (None, lambda u: u.set_state(None), TypeError, "takes a zarnivo.State"),
]


@pytest.mark.parametrize("setup, misuse, error, message", MISUSE, ids=[m[3][:40] for m in MISUSE])
def test_misuse_raises_in_python_words_and_changes_nothing(fresh, setup, misuse, error, message):
    if setup:
        setup(fresh)
    with pytest.raises(error, match=message):
        misuse(fresh)
    if fresh.time is None:
        initialized(fresh)
    if fresh.time is not None and "terminate" not in message:
        fresh.do_step(fresh.time, H)  # the instance goes on


def test_the_unit_refuses_a_value_with_its_reason_and_goes_on(fresh):
    fresh.initialize()
    with pytest.raises(zarnivo.SimulationError, match="fmi2SetReal failed.*V.V is a fixed parameter"):
        fresh.set("V.V", 40.0)
    fresh.do_step(0.0, H)
    assert fresh.get("V.V") == 30.0


def test_states_fit_only_instances_of_their_unit_and_kind_and_go_with_their_instance(zarnivo_fmu, toy_fmu):
    me = zarnivo.Instance(zarnivo_fmu, kind="me")
    me.initialize()
    assert me.get("L.i") == 0.0
    with pytest.raises(zarnivo.InstanceError, match="co-simulation call; this instance is of kind 'me'"):
        me.do_step(0.0, H)
    state = me.get_state()
    with zarnivo.Instance(zarnivo_fmu) as cs:
        with pytest.raises(zarnivo.InstanceError, match="kind 'me' does not fit an instance of kind 'cs'"):
            cs.set_state(state)
        with pytest.raises(zarnivo.SimulationError, match="the interface .* is 0 in the state and 1 in this"):
            cs.deserialize(me.serialize(state))
    with zarnivo.Instance(toy_fmu, kind="me") as toy:
        with pytest.raises(zarnivo.InstanceError, match="the state belongs to another unit"):
            toy.set_state(state)
    me.close()
    assert me.closed
    with pytest.raises(zarnivo.InstanceError, match="the instance is closed"):
        me.get("L.i")
    with zarnivo.Instance(zarnivo_fmu, kind="me") as other:
        with pytest.raises(zarnivo.InstanceError, match="freed when its instance was closed"):
            other.set_state(state)
    me.close()  # a second close does nothing


def test_the_logger_gets_the_units_messages_with_names(zarnivo_fmu, capfd):
    messages = []
    with zarnivo.Instance(zarnivo_fmu, name="unit-7", logger=lambda *m: messages.append(m)) as unit:
        unit.initialize()
        with pytest.raises(zarnivo.SimulationError):
            unit.do_step(1.0, H)
    assert messages == [("Error", "logStatusError",
                         "fmi2DoStep: The communication point 1 is not the time of the instance, 0.")]
    # Categories without a logger: the tools' log lines on standard error.
    capfd.readouterr()
    with zarnivo.Instance(zarnivo_fmu, log_categories="logEvents") as unit:
        unit.initialize()
        unit.do_step(0.0, 3e-5)  # past the firing
    assert "Zarnivo [OK] logEvents: fmi2EnterEventMode\n" in capfd.readouterr().err
    with pytest.raises(zarnivo.ExperimentError, match="unknown log category 'logEverything'"):
        zarnivo.Instance(zarnivo_fmu, log_categories=["logEverything"])
    with pytest.raises(zarnivo.ExperimentError, match="invalid kind 'co-simulation'"):
        zarnivo.Instance(zarnivo_fmu, kind="co-simulation")


def test_a_step_releases_the_gil(zarnivo_fmu):
    # A Python thread counts while the unit steps; with the GIL held it could hardly count at all.
    count, running = [0], [True]

    def counter():
        while running[0]:
            count[0] += 1

    with zarnivo.Instance(zarnivo_fmu) as unit:
        unit.initialize()
        thread = threading.Thread(target=counter)
        thread.start()
        try:
            unit.do_step(0.0, 4e-4)  # several firings, many internal steps
        finally:
            running[0] = False
            thread.join()
    assert count[0] > 1000

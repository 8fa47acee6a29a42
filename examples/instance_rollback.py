# Step by step, as a co-simulation master drives the unit: a state saved before every step and set
# back when the unit discards the step (the master retries with half the step), a rollback that
# repeats the steps bit for bit, and a checkpoint as bytes that another instance resumes from.
import os

import zarnivo

os.makedirs("out", exist_ok=True)
with zarnivo.Instance("build/Zarnivo.fmu") as unit:
    unit.set("V.V", 60.0)
    unit.initialize(stop_time=1e-4)
    h = 1e-6
    saved = unit.get_state()
    while unit.time < 15e-6 - h / 2:
        unit.get_state(into=saved)  # overwrites the saved state, reusing its memory
        try:
            unit.do_step(unit.time, h)
        except zarnivo.StepDiscarded as discarded:
            print(f"step from t = {saved.time} s stopped at t = {discarded.time} s: retrying with h = {h / 2} s")
            unit.set_state(saved)
            h /= 2

    # What if: ten steps ahead (the gate pulse at 20 µs fires the triac), back, and the same again.
    unit.get_state(into=saved)
    for _ in range(10):
        unit.do_step(unit.time, h)
    ahead = unit.get("L.i")
    unit.set_state(saved)
    for _ in range(10):
        unit.do_step(unit.time, h)
    print(f"t = {unit.time:.6g} s: L.i = {ahead!r} A ahead, {unit.get('L.i')!r} A after the rollback")

    with open("out/checkpoint.bin", "wb") as checkpoint:
        checkpoint.write(unit.serialize())

with zarnivo.Instance("build/Zarnivo.fmu") as resumed:
    with open("out/checkpoint.bin", "rb") as checkpoint:
        resumed.set_state(resumed.deserialize(checkpoint.read()))
    print(f"resumed from out/checkpoint.bin at t = {resumed.time:.6g} s: L.i = {resumed.get('L.i')!r} A")

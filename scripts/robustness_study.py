#!/usr/bin/python3
"""Robustness study of the unit off its default path.

  robustness_study.py cases OUT.csv [--count N] [--seed S]
      writes N cases (a zarnivo-sweep --cases file) mixing four kinds, a quarter each:
      a start current L.i in [-3, 3] A alone; one parameter scaled by a factor in [0.5, 2];
      every parameter scaled at once (and a start current); the source frequency and amplitude
      over a decade each.
  robustness_study.py report DIR
      reads DIR/summary-MODE-TOL.csv (zarnivo-sweep summaries of those cases) and prints a table
      per kind and tolerance, then the agreement of model exchange with co-simulation at 1e-10 and
      of the tolerances 1e-8 and 1e-12 with 1e-10: final, min and max of L.i within 1e-3 of the
      case's amplitude (the largest |L.i| of the reference run). Exit status 1 when a case failed
      or disagreed.
"""
import csv
import math
import os
import random
import sys

# The circuit's parameters and their defaults (the unit's modelDescription.xml); the study scales
# them by factors. simpleTriac.VGT is kept above 0.65 V: at or below it the thyristors' gate
# characteristic folds back and the model has no solution for larger gate currents (the unit refuses
# such a value at initialization).
PARAMETERS = {
    "L.L": 2e-06, "R.R": 10.0, "V.V": 30.0, "V.f": 10000.0,
    "simpleTriac.IDRM": 0.1, "simpleTriac.IGT": 0.005, "simpleTriac.IH": 0.006, "simpleTriac.ITM": 25.0,
    "simpleTriac.Nbv": 0.74, "simpleTriac.TOFF": 1.5e-05, "simpleTriac.TON": 1e-06, "simpleTriac.VDRM": 400.0,
    "simpleTriac.VGT": 0.7, "simpleTriac.VRRM": 400.0, "simpleTriac.VTM": 1.7, "simpleTriac.Vt": 0.04,
    "simpleTriac.idealDiode.Goff": 1e-05, "simpleTriac.idealDiode.Ron": 1e-05,
    "simpleTriac.idealDiode1.Goff": 1e-05, "simpleTriac.idealDiode1.Ron": 1e-05,
    "trapezoidCurrent.I": 0.005, "trapezoidCurrent.period": 5e-05, "trapezoidCurrent.startTime": 2e-05,
    "trapezoidCurrent.width": 5e-06, "trapezoidCurrent.rising": 1e-06, "trapezoidCurrent.falling": 1e-06,
}
VGT_FLOOR_FACTOR = 0.66 / 0.7
COLUMNS = ["L.i"] + list(PARAMETERS)
TOLERANCES = ["1e-08", "1e-10", "1e-12"]


def factor(rng, name, low=0.5, high=2.0):
    if name == "simpleTriac.VGT":
        low = max(low, VGT_FLOOR_FACTOR)
    return math.exp(rng.uniform(math.log(low), math.log(high)))


def make_cases(count, seed):
    rng = random.Random(seed)
    rows = []
    for k in range(count):
        values = dict(PARAMETERS)
        values["L.i"] = 0.0
        kind = k % 4
        if kind == 0:
            values["L.i"] = rng.uniform(-3.0, 3.0)
        elif kind == 1:
            name = rng.choice(list(PARAMETERS))
            values[name] = PARAMETERS[name] * factor(rng, name)
        elif kind == 2:
            for name in PARAMETERS:
                values[name] = PARAMETERS[name] * factor(rng, name)
            values["L.i"] = rng.uniform(-3.0, 3.0)
        else:
            values["V.f"] = PARAMETERS["V.f"] * 10 ** rng.uniform(-0.5, 0.5)
            values["V.V"] = PARAMETERS["V.V"] * 10 ** rng.uniform(-0.5, 0.5)
        rows.append([repr(values[c]) for c in COLUMNS])
    return rows


def read_summary(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def report(directory):
    summaries = {}
    for name in sorted(os.listdir(directory)):
        if name.startswith("summary-") and name.endswith(".csv"):
            mode, tol = name[len("summary-"):-len(".csv")].split("-", 1)
            summaries[(mode, tol)] = read_summary(os.path.join(directory, name))
    if not summaries:
        print(f"no summaries in {directory}", file=sys.stderr)
        return 1
    bad = 0
    print(f"{'kind':5} {'tolerance':>10} {'cases':>6} {'ok':>6} {'failed':>6} {'events':>8} {'wall s':>8}")
    for (mode, tol), rows in sorted(summaries.items()):
        ok = [r for r in rows if r["status"] == "ok"]
        events = sum(int(r["events"] or 0) for r in ok)
        wall = sum(float(r["wall_time"] or 0) for r in rows)
        print(f"{mode:5} {tol:>10} {len(rows):6d} {len(ok):6d} {len(rows) - len(ok):6d} {events:8d} {wall:8.1f}")
        bad += len(rows) - len(ok)
        for r in rows:
            if r["status"] != "ok":
                print(f"  case {r['case']}: {r['status']}")

    def compare(label, reference, other):
        nonlocal bad
        if reference not in summaries or other not in summaries:
            return
        worst = 0.0
        worst_case = None
        disagree = 0
        for a, b in zip(summaries[reference], summaries[other]):
            if a["status"] != "ok" or b["status"] != "ok":
                continue
            amplitude = max(abs(float(a["min(L.i)"])), abs(float(a["max(L.i)"])), 1e-12)
            d = max(abs(float(a[k]) - float(b[k])) for k in ("final(L.i)", "min(L.i)", "max(L.i)")) / amplitude
            if d > worst:
                worst, worst_case = d, a["case"]
            if d > 1e-3:
                disagree += 1
                print(f"  case {a['case']}: {label} differ by {d:.2e} of the amplitude")
        print(f"{label}: {disagree} cases beyond 1e-3 of the amplitude; largest difference {worst:.2e}"
              + (f" (case {worst_case})" if worst_case else ""))
        bad += disagree

    bad += compare_trajectories(directory, summaries)
    for mode in ("me", "cs"):
        compare(f"{mode.upper()} 1e-8 vs 1e-10", (mode, "1e-10"), (mode, "1e-08"))
        compare(f"{mode.upper()} 1e-12 vs 1e-10", (mode, "1e-10"), (mode, "1e-12"))
    return 1 if bad else 0


def grid_values(path):
    """L.i at the output points of a trajectory file (event rows, which repeat an instant, left out)."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))[1:]
    times = [float(r[0]) for r in rows]
    values = {}
    for i, r in enumerate(rows):
        repeated = (i > 0 and times[i - 1] == times[i]) or (i + 1 < len(rows) and times[i + 1] == times[i])
        if not repeated:
            values[round(times[i], 15)] = float(r[1])
    return values


def compare_trajectories(directory, summaries):
    """Model exchange against co-simulation at 1e-10: final, min and max of L.i over the common
    communication points, within 1e-3 of the amplitude."""
    me, cs = os.path.join(directory, "trajectories-me"), os.path.join(directory, "trajectories-cs")
    if not (os.path.isdir(me) and os.path.isdir(cs)):
        return 0
    worst, worst_case, disagree, compared = 0.0, None, 0, 0
    for name in sorted(os.listdir(me)):
        a_path, b_path = os.path.join(me, name), os.path.join(cs, name)
        if not os.path.exists(b_path):
            continue
        a, b = grid_values(a_path), grid_values(b_path)
        common = sorted(set(a) & set(b))
        if not common:
            continue
        compared += 1
        va, vb = [a[t] for t in common], [b[t] for t in common]
        amplitude = max(max(abs(v) for v in va), 1e-12)
        d = max(abs(va[-1] - vb[-1]), abs(min(va) - min(vb)), abs(max(va) - max(vb))) / amplitude
        if d > worst:
            worst, worst_case = d, name
        if d > 1e-3:
            disagree += 1
            print(f"  {name}: ME vs CS at 1e-10 differ by {d:.2e} of the amplitude")
    print(f"ME vs CS at 1e-10 ({compared} cases, at the communication points): {disagree} cases beyond 1e-3 of "
          f"the amplitude; largest difference {worst:.2e}" + (f" ({worst_case})" if worst_case else ""))
    return disagree


def main(argv):
    if len(argv) >= 3 and argv[1] == "cases":
        count, seed = 1000, 17
        args = argv[3:]
        while args:
            if args[0] == "--count" and len(args) > 1:
                count = int(args[1])
            elif args[0] == "--seed" and len(args) > 1:
                seed = int(args[1])
            else:
                print(f"unknown option {args[0]}", file=sys.stderr)
                return 2
            args = args[2:]
        with open(argv[2], "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(COLUMNS)
            w.writerows(make_cases(count, seed))
        return 0
    if len(argv) == 3 and argv[1] == "report":
        return report(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

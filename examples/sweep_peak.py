# The worked example of scripts/sweep-example.sh in Python: peak |L.i| over V.V x R.R as a heat map
# (matplotlib, Debian's python3-matplotlib), written to out/sweep-peak-py.png.
import os

import matplotlib
matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt
import numpy as np

import zarnivo

V, R = np.meshgrid(np.arange(10, 51, 5.0), np.arange(5, 30.1, 2.5))
summary = zarnivo.sweep("build/Zarnivo.fmu", {"V.V": V.ravel(), "R.R": R.ravel()}, record="L.i")
summary["peak"] = np.maximum(summary["min(L.i)"].abs(), summary["max(L.i)"].abs())
grid = summary.pivot(index="R.R", columns="V.V", values="peak")
plt.pcolormesh(grid.columns, grid.index, grid.values, shading="nearest")
plt.colorbar(label="peak |L.i| [A]")
plt.xlabel("V.V [V]")
plt.ylabel("R.R [Ω]")
os.makedirs("out", exist_ok=True)
plt.savefig("out/sweep-peak-py.png")
print(f"{len(summary)} cases, {int((summary['status'] != 'ok').sum())} failed; plot written to out/sweep-peak-py.png")

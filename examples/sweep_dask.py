# The same study mapped over a Dask cluster, here one of four local worker processes. The cases come
# from a CSV file, as zarnivo-sweep reads them. Dask starts its workers as new Python processes
# that import this file again: everything that runs goes under the __main__ guard.
import os

from distributed import Client, LocalCluster

import zarnivo


def main():
    os.makedirs("out", exist_ok=True)
    with open("out/cases.csv", "w") as cases:
        cases.write("V.V,R.R\n")
        for v in (10, 20, 30, 40):
            for r in (5, 10, 20):
                cases.write(f"{v},{r}\n")
    with LocalCluster(n_workers=4, threads_per_worker=2, dashboard_address=None) as cluster, Client(cluster) as client:
        summary = zarnivo.sweep("build/Zarnivo.fmu", "out/cases.csv", client=client, stop_time=2e-4, record="L.i")
    print(summary[["V.V", "R.R", "status", "max(L.i)"]])


if __name__ == "__main__":
    main()

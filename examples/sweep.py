# A study on local threads: a pandas DataFrame equal to zarnivo-sweep's summary for the same cases.
# A single value (R.R) stands for every case.
import zarnivo

summary = zarnivo.sweep("build/Zarnivo.fmu", {"V.V": [20.0, 30.0, 40.0], "R.R": 10.0}, record="L.i", jobs=4)
print(summary[["V.V", "R.R", "status", "max(L.i)"]])

# One run: a dict of numpy arrays, "time" and each recorded variable.
import zarnivo

result = zarnivo.simulate("build/Zarnivo.fmu", parameters={"V.V": 10.0, "R.R": 20.0}, stop_time=1e-3,
                          record=["L.i", "V.v"])
print(f"{len(result['time'])} rows up to t = {result['time'][-1]} s; peak L.i = {result['L.i'].max():.4f} A")

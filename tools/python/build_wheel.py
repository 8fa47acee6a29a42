"""Writes the wheel of the zarnivo package: the package directory as CMake built it (the Python
sources and the compiled _zarnivo extension) and its metadata, as the wheel format describes
them (METADATA, WHEEL, RECORD in zarnivo-VERSION.dist-info). Run by the interpreter the extension
was built for, whose tags the wheel gets; needs only the standard library.

    python3 build_wheel.py PACKAGE_DIR VERSION DIST_DIR
"""

import base64
import hashlib
import importlib.machinery
import pathlib
import sys
import sysconfig
import zipfile

NAME = "zarnivo"
SUMMARY = ("Simulation and parameter studies of FMI 2.0 units (zarnivo-sim and zarnivo-sweep in Python), "
           "on local threads or a Dask cluster")
REQUIRES = ["numpy", "pandas"]
EXTRAS = {"distributed": ["distributed"]}
# Fixed times keep the wheel the same, byte for byte, for the same files.
TIMESTAMP = (1980, 1, 1, 0, 0, 0)


def tag():
    """cp311-cp311-linux_x86_64 for the running interpreter."""
    version = f"{sys.implementation.name[:2]}{sys.version_info.major}{sys.version_info.minor}"
    abi = version + sys.abiflags
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{version}-{abi}-{platform}"


def metadata(version):
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {version}", f"Summary: {SUMMARY}",
             f"Requires-Python: =={sys.version_info.major}.{sys.version_info.minor}.*"]
    lines += [f"Requires-Dist: {r}" for r in REQUIRES]
    for extra, requirements in EXTRAS.items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    return "\n".join(lines) + "\n"


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def main(package_dir, version, dist_dir):
    package_dir, dist_dir = pathlib.Path(package_dir), pathlib.Path(dist_dir)
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    if not (package_dir / f"_zarnivo{suffix}").is_file():
        sys.exit(f"build_wheel: {package_dir} has no _zarnivo{suffix} (built for another interpreter?)")
    files = sorted(p for p in package_dir.rglob("*")
                   if p.is_file() and "__pycache__" not in p.parts and p.suffix != ".pyc")
    info = f"{NAME}-{version}.dist-info"
    entries = [(f"{NAME}/{p.relative_to(package_dir).as_posix()}", p.read_bytes()) for p in files]
    entries += [(f"{info}/METADATA", metadata(version).encode()),
                (f"{info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {NAME} build_wheel.py\n"
                                   f"Root-Is-Purelib: false\nTag: {tag()}\n").encode()),
                (f"{info}/top_level.txt", f"{NAME}\n".encode())]
    record = "".join(f"{name},{digest(data)},{len(data)}\n" for name, data in entries) + f"{info}/RECORD,,\n"
    entries.append((f"{info}/RECORD", record.encode()))

    dist_dir.mkdir(parents=True, exist_ok=True)
    wheel = dist_dir / f"{NAME}-{version}-{tag()}.whl"
    partial = wheel.with_suffix(".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, TIMESTAMP)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = (0o755 if name.endswith(suffix) else 0o644) << 16
            archive.writestr(entry, data)
    if wheel.exists() and wheel.read_bytes() == partial.read_bytes():
        partial.unlink()  # unchanged: the wheel keeps its time, and nothing downstream reruns
    else:
        partial.replace(wheel)
    for old in dist_dir.glob(f"{NAME}-*.whl"):
        if old != wheel:
            old.unlink()  # a wheel of another version or tag would make "pip install dist/*.whl" ambiguous
    print(wheel)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    main(*sys.argv[1:])

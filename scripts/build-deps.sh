#!/usr/bin/env bash
# Builds the libraries that the unit links statically where Debian ships no suitable static
# library, from Debian 12's source packages (apt-get source, pinned versions), into
#
#   DIR/PLATFORM/prefix/{include,lib}      (DIR defaults to build-deps/ in the checkout)
#
#   scripts/build-deps.sh linux64 [DIR]    cminpack (Debian has no static libcminpack; PIC)
#   scripts/build-deps.sh win64 [DIR]      LAPACK/BLAS (double precision), cminpack and SUNDIALS
#                                          CVODE, cross-built with mingw-w64 (posix threads)
#
# Each library is built once: a stamp names the source version and the build settings, so a
# second run with the same ones returns at once. Sources are fetched to DIR/sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
platform=${1:?usage: build-deps.sh linux64|win64 [DIR]}
deps=${2:-$root/build-deps}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8

# The versions Debian 12 (bookworm) ships.
lapack_version=3.11.0-2
cminpack_version=1.3.6-5
sundials_version=6.4.1+dfsg1-3

case $platform in
  linux64)
    toolchain=()
    # Debian's own compiler flags for its packages, and position-independent code for a shared object.
    cflags="$(dpkg-buildflags --get CFLAGS) -fPIC"
    fflags="$(dpkg-buildflags --get FFLAGS) -fPIC"
    libraries=(cminpack)
    ;;
  win64)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake")
    cflags="-O2 -g"
    fflags="-O2 -g"
    libraries=(lapack cminpack sundials)
    ;;
  *)
    echo "build-deps.sh: unknown platform '$platform' (linux64 or win64)" >&2
    exit 2
    ;;
esac

mkdir -p "$deps/sources" "$deps/$platform"
prefix=$deps/$platform/prefix
exec 9>"$deps/.lock"
flock 9  # one build at a time per folder (several build trees configure at once)

# Unpacks source package NAME at VERSION (with Debian's patches) into DIR/sources; prints its folder.
source_tree() {
  local name=$1 version=$2 upstream=${2%-*}
  local tree=$deps/sources/$name-$upstream
  if [ ! -f "$tree/.unpacked-$version" ]; then
    rm -rf "$tree"
    (cd "$deps/sources" && apt-get source -qq --download-only "$name=$version" >&2 &&
       dpkg-source --no-check -x -q "${name}_${version#*:}.dsc" "$tree" >&2)
    touch "$tree/.unpacked-$version"
  fi
  echo "$tree"
}

# Configures, builds and installs one CMake project into the prefix unless its stamp matches.
build() {
  local name=$1 version=$2
  shift 2
  local settings="$version ${toolchain[*]} $cflags $fflags $*"
  local stamp=$prefix/.$name.stamp
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings" ]; then return; fi
  local tree
  tree=$(source_tree "$name" "$version")
  local work=$deps/$platform/build/$name
  rm -rf "$work"
  mkdir -p "$work"
  echo "build-deps: building $name $version for $platform" >&2
  cmake -S "$tree" -B "$work" -G "Unix Makefiles" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_Fortran_FLAGS="$fflags" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" > "$work.log" 2>&1 ||
    { tail -40 "$work.log" >&2; exit 1; }
  { cmake --build "$work" -j"$jobs" && cmake --install "$work"; } >> "$work.log" 2>&1 ||
    { tail -40 "$work.log" >&2; exit 1; }
  echo "$settings" > "$stamp"
}

for library in "${libraries[@]}"; do
  case $library in
    lapack)
      # The reference BLAS and LAPACK in double precision: the unit calls dgesv only.
      build lapack "$lapack_version" -DBUILD_SINGLE=OFF -DBUILD_COMPLEX=OFF -DBUILD_COMPLEX16=OFF \
        -DBUILD_DOUBLE=ON -DCBLAS=OFF -DLAPACKE=OFF -DBUILD_TESTING=OFF -DTEST_FORTRAN_COMPILER=OFF
      ;;
    cminpack)
      # As Debian builds it (no BLAS inside), static.
      build cminpack "$cminpack_version" -DUSE_FPIC=ON -DUSE_BLAS=OFF -DBUILD_EXAMPLES=OFF \
        -DCMINPACK_LIB_INSTALL_DIR=lib
      ;;
    sundials)
      # CVODE with the serial vector and the dense matrix and solver, 64-bit indices as in Debian.
      build sundials "$sundials_version" -DBUILD_STATIC_LIBS=ON -DBUILD_ARKODE=OFF -DBUILD_CVODE=ON \
        -DBUILD_CVODES=OFF -DBUILD_IDA=OFF -DBUILD_IDAS=OFF -DBUILD_KINSOL=OFF -DEXAMPLES_ENABLE_C=OFF \
        -DEXAMPLES_INSTALL=OFF -DSUNDIALS_INDEX_SIZE=64 -DENABLE_MPI=OFF -DENABLE_OPENMP=OFF \
        -DENABLE_PTHREAD=OFF -DENABLE_LAPACK=OFF
      ;;
  esac
done

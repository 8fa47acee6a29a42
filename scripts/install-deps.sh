#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and packages with.
# Installs only what is missing; safe to run again.
set -euo pipefail
pkgs=(build-essential cmake pkg-config liblapack-dev libblas-dev libcminpack-dev libsundials-dev
      libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libpugixml-dev gnuplot-nox libxml2-utils
      zip unzip clang libclang-rt-14-dev binutils file patchelf
      pybind11-dev python3-dev python3-numpy python3-pandas python3-distributed python3-pytest)
# The self-contained unit: Debian's source packages for the static and the Windows builds
# (scripts/build-deps.sh), the mingw-w64 cross compilers (posix threads), wine64 to run the Windows
# test program, debootstrap for scripts/check-bullseye.sh.
pkgs+=(dpkg-dev g++-mingw-w64-x86-64-posix gfortran-mingw-w64-x86-64-posix wine64 debootstrap)
# apt-get source needs the source entries of Debian 12's archive.
deb_src=/etc/apt/sources.list.d/zarnivo-deb-src.sources
need_update=""
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    $sudo_cmd tee "$deb_src" > /dev/null
  need_update=yes
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

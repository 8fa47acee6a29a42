#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and packages with.
# Installs only what is missing; safe to run again. As a user other than root it uses sudo; without
# sudo it names what is missing and the commands that install it.
set -euo pipefail
pkgs=(build-essential cmake pkg-config liblapack-dev libblas-dev libcminpack-dev libsundials-dev
      libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libpugixml-dev gnuplot-nox libxml2-utils
      zip unzip clang libclang-rt-14-dev binutils file patchelf
      pybind11-dev python3-dev python3-numpy python3-pandas python3-distributed python3-pytest python3-venv
      python3-matplotlib)
# The self-contained unit: Debian's source packages for the static and the Windows builds
# (scripts/build-deps.sh), the mingw-w64 cross compilers (posix threads), wine64 to run the Windows
# test program, debootstrap for scripts/check-bullseye.sh.
pkgs+=(dpkg-dev g++-mingw-w64-x86-64-posix gfortran-mingw-w64-x86-64-posix wine64 debootstrap)
# apt-get source needs the source entries of Debian 12's archive.
deb_src=/etc/apt/sources.list.d/zarnivo-deb-src.sources
deb_src_text='Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
need_src=""
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=yes
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ -z "$need_src" ] && exit 0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    [ ${#missing[@]} -eq 0 ] || echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    [ -z "$need_src" ] || echo "install-deps: the source entries of Debian 12's archive are missing ($deb_src)" >&2
    echo "install-deps: not root and no sudo; as root, run:" >&2
    [ -z "$need_src" ] || echo "  printf '$deb_src_text' > $deb_src" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
if [ -n "$need_src" ]; then
  printf "$deb_src_text" | "${sudo_cmd[@]}" tee "$deb_src" > /dev/null
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
[ ${#missing[@]} -eq 0 ] || "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

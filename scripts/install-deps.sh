#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and packages with.
# Installs only what is missing; safe to run again. As a user other than root it uses sudo; without
# sudo it names the missing packages and the command that installs them.
set -euo pipefail
pkgs=(build-essential cmake pkg-config liblapack-dev libblas-dev libcminpack-dev libsundials-dev
      libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libpugixml-dev gnuplot-nox libxml2-utils
      zip unzip clang libclang-rt-14-dev binutils file patchelf
      pybind11-dev python3-dev python3-numpy python3-pandas python3-distributed python3-pytest python3-venv
      python3-matplotlib)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: not root and no sudo; as root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

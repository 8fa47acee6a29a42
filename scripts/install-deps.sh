#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and packages with.
# Installs only what is missing; safe to run again.
set -euo pipefail
pkgs=(build-essential cmake pkg-config liblapack-dev libblas-dev libcminpack-dev libsundials-dev
      libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libpugixml-dev gnuplot-nox libxml2-utils
      zip unzip clang libclang-rt-14-dev binutils file patchelf
      pybind11-dev python3-dev python3-numpy python3-pandas python3-distributed python3-pytest)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

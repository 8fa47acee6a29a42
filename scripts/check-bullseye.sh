#!/usr/bin/env bash
# The unit on an older Linux: builds a Debian 11 (bullseye, glibc 2.31) minbase tree with
# debootstrap (once, in build-bullseye/, with gcc to build the small C importer
# tests/bullseye/cs_loader.c there), unpacks build/Zarnivo.fmu into it and co-simulates the default
# experiment there, expecting exactly the CSV the same importer writes on this machine.
# Needs root (debootstrap, chroot) and build/Zarnivo.fmu (scripts/run-main.sh). Takes a few
# minutes the first time, seconds after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fmu=${1:-$root/build/Zarnivo.fmu}
tree=$root/build-bullseye/root
work=$root/build-bullseye/work
[ -f "$fmu" ] || { echo "check-bullseye: $fmu is missing (run scripts/run-main.sh)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "check-bullseye: debootstrap and chroot need root" >&2; exit 2; }

if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  echo "check-bullseye: debootstrap bullseye into $tree" >&2
  debootstrap --variant=minbase --include=gcc,libc6-dev bullseye "$tree" http://deb.debian.org/debian > "$root/build-bullseye/debootstrap.log" 2>&1 ||
    { tail -20 "$root/build-bullseye/debootstrap.log" >&2; exit 1; }
  touch "$tree/.complete"
fi
echo "check-bullseye: $(chroot "$tree" /usr/bin/ldd --version | head -1)" >&2

rm -rf "$work" "$tree/zarnivo"
mkdir -p "$work/archive" "$tree/zarnivo/archive"
(cd "$work/archive" && unzip -q "$fmu")
(cd "$tree/zarnivo/archive" && unzip -q "$fmu")
md=$work/archive/modelDescription.xml
guid=$(sed -n 's/.* guid="\([^"]*\)".*/\1/p' "$md" | head -1)
stop=$(sed -n 's/.*<DefaultExperiment.* stopTime="\([^"]*\)".*/\1/p' "$md")
step=$(sed -n 's/.*<DefaultExperiment.* stepSize="\([^"]*\)".*/\1/p' "$md")

# The reference: the same importer on this machine.
cc -O2 -o "$work/cs_loader" "$root/tests/bullseye/cs_loader.c" -ldl
"$work/cs_loader" "$work/archive" "$guid" "$stop" "$step" "$work/debian12.csv"

cp "$root/tests/bullseye/cs_loader.c" "$tree/zarnivo/"
chroot "$tree" /usr/bin/gcc -O2 -o /zarnivo/cs_loader /zarnivo/cs_loader.c -ldl
chroot "$tree" /zarnivo/cs_loader /zarnivo/archive "$guid" "$stop" "$step" /zarnivo/bullseye.csv
cp "$tree/zarnivo/bullseye.csv" "$work/"

if cmp -s "$work/debian12.csv" "$work/bullseye.csv"; then
  echo "check-bullseye: the default experiment on bullseye gives the CSV of Debian 12 ($(wc -l < "$work/bullseye.csv") rows, $work/bullseye.csv)"
else
  echo "check-bullseye: bullseye's CSV differs from Debian 12's: $work/bullseye.csv, $work/debian12.csv" >&2
  exit 1
fi

#!/usr/bin/env bash
# The project's scripts where a newcomer meets them first, one case per call:
#   scripts_test.sh install-deps-without-sudo | sweep-example-before-build | schema-missing SOURCE_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

case $1 in
  install-deps-without-sudo)
    # A user other than root on a machine without sudo, with packages missing: a PATH of its own
    # that has no sudo and no apt-get, an id that is not root, a dpkg-query that finds nothing.
    mkdir "$scratch/bin"
    printf '#!/bin/sh\necho 1000\n' > "$scratch/bin/id"
    printf '#!/bin/sh\nexit 1\n' > "$scratch/bin/dpkg-query"
    chmod +x "$scratch/bin/id" "$scratch/bin/dpkg-query"
    ln -s "$(command -v grep)" "$scratch/bin/grep"
    out=$(PATH="$scratch/bin" /bin/bash "$root/scripts/install-deps.sh" 2>&1)
    rc=$?
    [[ $rc -eq 1 ]] || fail "exit status $rc, expected 1: $out"
    grep -q 'these Debian packages are missing: build-essential cmake' <<<"$out" || fail "no package list: $out"
    grep -q 'apt-get update && apt-get install -y --no-install-recommends build-essential' <<<"$out" ||
      fail "no install command: $out"
    ;;
  sweep-example-before-build)
    out=$(BUILD="$scratch/build" OUT="$scratch/out" "$root/scripts/sweep-example.sh" 2>&1)
    rc=$?
    [[ $rc -eq 2 ]] || fail "exit status $rc, expected 2: $out"
    grep -q 'run ./scripts/run-main.sh first' <<<"$out" || fail "no hint: $out"
    [[ ! -e $scratch/out ]] || fail "it wrote before the check"
    ;;
  schema-missing)
    out=$("$root/tests/fmu/check_schema.sh" "$scratch/no-shared/fmi2ModelDescription.xsd" /dev/null 2>&1)
    rc=$?
    [[ $rc -eq 77 ]] || fail "exit status $rc, expected 77 (skipped): $out"
    grep -q '^skipped: the FMI 2.0 schema .* is not there' <<<"$out" || fail "no reason: $out"
    ;;
  *) fail "unknown case $1" ;;
esac
echo "passed: $1"

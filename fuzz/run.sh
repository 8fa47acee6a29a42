#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs each
# for FUZZ_SECONDS (default 60) on its seed corpus (fuzz/corpus/<seeds>; the working corpus grows in
# the build directory, build-fuzz/ in the checkout). Crashing inputs land in fuzz/findings/<target>/;
# once mended, each becomes a regression case of the unit tests in tests/util/. Prints the coverage
# reached and the executions of each target.
#   fuzz/run.sh [target...]      targets: info_reader settings format (default: all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${FUZZ_BUILD_DIR:-$here/../build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(info_reader settings format)

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# The seed directory of each target.
seeds_of() {
  case "$1" in
    info_reader) echo info ;;
    *) echo "$1" ;;
  esac
}

status=0
for t in "${targets[@]}"; do
  seeds="$here/corpus/$(seeds_of "$t")"
  corpus="$build/corpus/$t"
  findings="$here/findings/$t"
  if ! compgen -G "$seeds/*" >/dev/null; then
    echo "fuzz_$t: no seeds in $seeds" >&2
    exit 2
  fi
  mkdir -p "$corpus" "$findings"
  cp -n "$seeds"/* "$corpus"/
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
       -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" 2>"$build/fuzz_$t.log"; then
    status=1
    echo "fuzz_$t found a problem; see $build/fuzz_$t.log and $findings/"
  fi
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$build/fuzz_$t.log" || true
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz_$t.log" || true
done
exit $status

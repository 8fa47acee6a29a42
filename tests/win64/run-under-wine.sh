#!/usr/bin/env bash
# Unpacks the archive into RUN_DIR (into a folder whose name has a blank and a letter beyond
# ASCII, as users' folders have) and runs the Windows test program on it under wine64, with a
# Wine prefix of its own in RUN_DIR (created on the first run, which takes a few seconds).
#
#   run-under-wine.sh WINE64 ARCHIVE TEST_PROGRAM RUN_DIR
set -euo pipefail
wine=$1 archive=$2 program=$3 run=$4
export WINEPREFIX=$run/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
unpacked="$run/archive ü x"
rm -rf "$unpacked" "$run/out"
mkdir -p "$unpacked" "$run/out"
(cd "$unpacked" && unzip -q "$archive")
[ -d "$WINEPREFIX" ] || "$wine" wineboot -i > "$run/wineboot.log" 2>&1
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
"$wine" "$program" "$(windows_path "$unpacked")" "$(windows_path "$run/out")"

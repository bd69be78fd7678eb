#!/usr/bin/env bash
# Whole-process timings of quintavel-cli: the fast engine against the plain searchers
# (--reference), in one run on one machine, printed as a table with the ratios.
#
#   bench/compare.sh [--quick] [BUILD-DIR]
#
# --quick leaves out the runs of the plain searchers with 8 numbers (minutes each).
# BUILD-DIR defaults to build/release (made by `cmake --preset release`).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
build=${1:-build/release}
if [ ! -x "$build/cli/quintavel-cli" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quintavel-cli >/dev/null
fi
cli=$build/cli/quintavel-cli

seconds() {  # seconds ARGS...: wall time of one whole run, output discarded
  local start end
  start=$(date +%s.%N)
  "$cli" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

row() {  # row LABEL N WITH-REFERENCE ARGS...
  local label=$1 n=$2 ref=$3; shift 3
  local fast plain ratio
  fast=$(seconds "$@")
  if [ "$ref" = 1 ]; then
    plain=$(seconds "$@" --reference)
    ratio=$(awk -v p="$plain" -v f="$fast" 'BEGIN { print p / f }')
    printf '| %-34s | %d | %9.3f s | %9.3f s | %7.1f |\n' "$label" "$n" "$plain" "$fast" "$ratio"
  else
    printf '| %-34s | %d | %11s | %9.3f s | %7s |\n' "$label" "$n" "-" "$fast" "-"
  fi
}

echo "| run | numbers | plain searchers | fast engine | ratio |"
echo "| --- | --- | --- | --- | --- |"
row "solve 100, + * -" 6 1 solve 100 1 2 3 4 5 6
row "sweep 0..100000, + * -" 6 1 sweep 0 100000 1 2 3 4 5 6
row "solve 100, + * -" 7 1 solve 100 1 2 3 4 5 6 7
row "sweep 0..100000, + * -" 7 1 sweep 0 100000 1 2 3 4 5 6 7
row "solve 100, + * -" 8 $((1 - quick)) solve 100 1 2 3 4 5 6 7 8
row "sweep 0..100000, + * -" 8 $((1 - quick)) sweep 0 100000 1 2 3 4 5 6 7 8
row "solve 999999, + * -" 9 0 solve 999999 1 2 3 4 5 6 7 8 9
row "sweep 0..100000, + * -" 9 0 sweep 0 100000 1 2 3 4 5 6 7 8 9
row "solve 9999, + - * /" 8 0 solve 9999 2 3 7 10 25 50 75 100 --ops=+-*/
row "solve 12345, + - * /" 9 0 solve 12345 2 3 7 10 25 50 75 100 9 --ops=+-*/

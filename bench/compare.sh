#!/usr/bin/env bash
# Whole-process timings of quintavel-cli: the fast engine against the plain searchers
# (--reference), in one run on one machine, printed as a table with the ratios. Runs of up to
# seven numbers take the best of five.
#
# Where both are run, one more run of each, not timed, checks that they printed the same: the
# lines (by checksum) and the summary but for its time. A difference is reported on stderr and
# the script then exits with status 1.
#
#   bench/compare.sh [--quick | --small] [BUILD-DIR]
#
# --quick leaves out the runs of the plain searchers with 8 numbers (minutes each); --small
# runs only the problems of 6 and 7 numbers.
# BUILD-DIR defaults to build/release (made by `cmake --preset release`).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
small=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
if [ "${1:-}" = --small ]; then small=1; shift; fi
build=${1:-build/release}
if [ ! -x "$build/cli/quintavel-cli" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quintavel-cli >/dev/null
fi
cli=$build/cli/quintavel-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mismatches=0

seconds() {  # seconds REPEATS ARGS...: the shortest wall time of whole runs, output discarded
  local repeats=$1 best= start end t
  shift
  for ((k = 0; k < repeats; ++k)); do
    start=$EPOCHREALTIME
    "$cli" "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

printed() {  # printed ARGS...: the checksum of a run's lines and its summary without the time
  local sum
  sum=$("$cli" "$@" 2>"$tmp/summary" | cksum) || { echo "quintavel-cli $* failed" >&2; return 1; }
  echo "$sum / $(grep -v '^Zeit ' "$tmp/summary" | tr '\n' ' ')"
}

same_output() {  # same_output ARGS...: whether the fast engine and the plain searchers agree
  local fast plain
  fast=$(printed "$@") || return 1
  plain=$(printed "$@" --reference) || return 1
  [ "$fast" = "$plain" ] && return 0
  {
    echo
    echo "*** DIFFERENT OUTPUT: quintavel-cli $*"
    echo "***   fast engine:     $fast"
    echo "***   --reference:     $plain"
    echo
  } >&2
  return 1
}

row() {  # row LABEL N WITH-REFERENCE ARGS...
  local label=$1 n=$2 ref=$3; shift 3
  local fast plain ratio repeats=1
  [ "$n" -le 7 ] && repeats=5  # short runs: the best of five
  fast=$(seconds $repeats "$@")
  if [ "$ref" = 1 ]; then
    plain=$(seconds $repeats "$@" --reference)
    ratio=$(awk -v p="$plain" -v f="$fast" 'BEGIN { print p / f }')
    printf '| %-34s | %d | %9.3f s | %9.3f s | %7.1f |\n' "$label" "$n" "$plain" "$fast" "$ratio"
    same_output "$@" || mismatches=$((mismatches + 1))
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
if [ $small = 0 ]; then
  row "solve 100, + * -" 8 $((1 - quick)) solve 100 1 2 3 4 5 6 7 8
  row "sweep 0..100000, + * -" 8 $((1 - quick)) sweep 0 100000 1 2 3 4 5 6 7 8
  row "solve 999999, + * -" 9 0 solve 999999 1 2 3 4 5 6 7 8 9
  row "solve 362881, + * -" 9 0 solve 362881 1 2 3 4 5 6 7 8 9
  row "sweep 0..100000, + * -" 9 0 sweep 0 100000 1 2 3 4 5 6 7 8 9
  row "solve 9999, + - * /" 8 0 solve 9999 2 3 7 10 25 50 75 100 --ops=+-*/
  row "solve 12345, + - * /" 9 0 solve 12345 2 3 7 10 25 50 75 100 9 --ops=+-*/
fi
if [ $mismatches -gt 0 ]; then
  echo "*** $mismatches run(s) printed other output than the plain searchers: see above" >&2
  exit 1
fi

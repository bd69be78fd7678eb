#!/usr/bin/env bash
# quintavel-cli beside another solver of the same puzzle, in one run on one machine: the
# nine-number problem 12345 from 2 3 7 10 25 50 75 100 9 with all four operations, each
# whole process timed in turn, and the count of lines each printed.
#
#   bench/peer.sh [--rounds=N] PEER-BINARY [CLI]
#
# PEER-BINARY is called as `PEER-BINARY TARGET NUMBER...` and prints one solution a line; it is
# built outside this repository. The peer allows subsets of the numbers and no negative values,
# so the two lists differ; what is compared is the time of a complete run. CLI defaults to
# build/release/cli/quintavel-cli. --rounds (default 3) alternates the two programs.
set -euo pipefail
rounds=3
if [[ ${1:-} == --rounds=* ]]; then rounds=${1#--rounds=}; shift; fi
[ $# -ge 1 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
peer=$1
cli=${2:-$(dirname "$0")/../build/release/cli/quintavel-cli}
target=12345
numbers="2 3 7 10 25 50 75 100 9"

timed() {  # timed COMMAND...: prints "seconds lines"
  local start end lines
  start=$EPOCHREALTIME
  lines=$("$@" 2>/dev/null | wc -l)
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v l="$lines" 'BEGIN { printf "%.2f %d\n", b - a, l }'
}

echo "| round | quintavel-cli | lines | peer | lines | peer / quintavel-cli |"
echo "| --- | --- | --- | --- | --- | --- |"
for ((r = 1; r <= rounds; ++r)); do
  read -r ours ourLines < <(timed "$cli" solve $target $numbers --ops=+-*/)
  read -r theirs theirLines < <(timed "$peer" $target $numbers)
  ratio=$(awk -v p="$theirs" -v o="$ours" 'BEGIN { printf "%.2f", p / o }')
  echo "| $r | $ours s | $ourLines | $theirs s | $theirLines | $ratio |"
done

#!/usr/bin/env bash
# Whole solving runs of nine numbers, as "Neues Problem" draws them (numbers 1 to 20, a target
# from 40 to 239; the first from a user's report, the others drawn once with a fixed seed), each
# with a build before and after a change, side by side: wall time, lines, peak memory, and
# whether both printed the same lines.
#
#   bench/nine.sh [--ops=OPS] [--limit=MB] [--only=K] NEW-CLI [OLD-CLI]
#
# --ops picks the operations (default +*-), --limit the address space of each run in MB
# (default 8000: a run that needs more stops with status 3), --only=K runs only problem K (1-5).
# Each run takes minutes: the machine's memory and time are the limits here, not the engine's.
set -euo pipefail
ops=+*-
limit=8000
only=
while [[ ${1:-} == --* ]]; do
  case $1 in
  --ops=*) ops=${1#--ops=} ;;
  --limit=*) limit=${1#--limit=} ;;
  --only=*) only=${1#--only=} ;;
  *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -ge 1 ] || { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
new=$1
old=${2:-}

problems=(
  "150 3 7 12 5 18 9 2 14 6"
  "106 10 6 8 5 8 6 5 3 18"
  "94 10 1 14 5 20 1 9 5 3"
  "107 15 14 5 9 12 8 16 18 19"
  "149 12 14 11 4 12 20 9 15 18"
)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() {  # run CLI NAME PROBLEM: prints "seconds lines peak-MB status" and keeps the output's sum
  local cli=$1 name=$2 target numbers status
  read -r target numbers <<<"$3"
  status=0
  /usr/bin/time -f '%e %M' -o "$tmp/time" prlimit --as=$((limit * 1000000)) -- \
    "$cli" solve "$target" $numbers --ops="$ops" >"$tmp/$name.out" 2>"$tmp/$name.err" || status=$?
  read -r seconds kb <"$tmp/time"
  md5sum <"$tmp/$name.out" | cut -c1-32 >"$tmp/$name.sum"
  echo "$seconds $(wc -l <"$tmp/$name.out") $((kb / 1024)) $status"
  rm -f "$tmp/$name.out"
}

echo "| problem (ops $ops) | new: s | lines | MB | old: s | lines | MB | same lines |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
for k in "${!problems[@]}"; do
  [ -z "$only" ] || [ "$only" = $((k + 1)) ] || continue
  p=${problems[$k]}
  read -r ns nl nm nst <<<"$(run "$new" new "$p")"
  [ "$nst" = 0 ] || nl="$nl (status $nst)"
  if [ -n "$old" ]; then
    read -r os ol om ost <<<"$(run "$old" old "$p")"
    [ "$ost" = 0 ] || ol="$ol (status $ost)"
    same=no
    cmp -s "$tmp/new.sum" "$tmp/old.sum" && same=yes
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$p" "$ns" "$nl" "$nm" "$os" "$ol" "$om" "$same"
  else
    printf '| %s | %s | %s | %s | - | - | - | - |\n' "$p" "$ns" "$nl" "$nm"
  fi
done

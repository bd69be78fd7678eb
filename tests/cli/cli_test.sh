#!/usr/bin/env bash
# Usage: cli_test.sh PATH-TO-quintavel-cli PATH-TO-check_lines CASE
# QUINTAVEL_SANITIZED=1 skips (status 77) the cases that limit the address space.
set -u
cli=$1
checker=$2
case_name=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
context=""  # which row of a table of cases is being checked

run() {  # run ARGS...: stdout, stderr and status into $tmp
  "$cli" "$@" >"$tmp/out" 2>"$tmp/err"
  echo $? >"$tmp/status"
}
fail() {
  echo "FAIL: ${context:+$context: }$*"
  echo "--- stdout"; head -20 "$tmp/out"; echo "--- stderr"; cat "$tmp/err"
  failures=$((failures + 1))
}
expect_status() { [ "$(cat "$tmp/status")" = "$1" ] || fail "status $(cat "$tmp/status"), expected $1"; }
expect_out() { diff <(printf '%s\n' "$@") "$tmp/out" >/dev/null || fail "stdout differs from: $*"; }
expect_out_lines() { [ "$(wc -l <"$tmp/out")" = "$1" ] || fail "$(wc -l <"$tmp/out") stdout lines, expected $1"; }
expect_err_line() { grep -qxE "$1" "$tmp/err" || fail "no stderr line matching $1"; }
expect_err_has() { grep -qF -- "$1" "$tmp/err" || fail "stderr lacks '$1'"; }
# Every stdout line a true equation over NUMBERS (or a dash line), in the list's order.
expect_true_lines() {
  "$checker" "$@" <"$tmp/out" >"$tmp/check" || fail "$(cat "$tmp/check")"
}

case $case_name in
solve_default)
  run solve 14 1 2 3 4 5
  expect_status 0
  expect_out_lines 363
  grep -qxF '14 = 1 * ((2 + 3) + (4 + 5))' "$tmp/out" || fail "a known solution is missing"
  [ "$(sort -u "$tmp/out" | wc -l)" = 363 ] || fail "duplicate lines"
  expect_err_line '363 Lösungen'
  expect_err_line '37563 Tests'
  expect_err_line 'Zeit [0-9]+([.,][0-9]+)?(E-?[0-9]+)? m?s'
  run solve 14 1 2 3 4 5 --ops=+-*/
  expect_out_lines 511
  ;;
solve_negative)
  run solve -3 5 5 3 --ops=-
  expect_status 0
  expect_out '-3 = (5 - 3) - 5' '-3 = (5 - 5) - 3'
  expect_err_line '2 Lösungen'
  expect_err_line '7 Tests'
  ;;
searchers)
  # Every searcher prints the same lines and counts; --verbose names the one that ran.
  run solve 14 1 2 3 4 5 --ops=+-*/
  cp "$tmp/out" "$tmp/expected"
  for row in "auto expression-trees" "plain plain" "expression-trees expression-trees" \
    "walking walking"; do
    set -- $row
    context="--path=$1"
    run solve 14 1 2 3 4 5 --ops=+-*/ --path="$1" --verbose --threads=2
    expect_status 0
    cmp -s "$tmp/out" "$tmp/expected" || fail "other lines than the default searcher's"
    expect_err_line '511 Lösungen'
    expect_err_line "quintavel-cli: searcher $2(, up to 2 threads, (no )?wide scans)?"
  done
  context="sweep"
  run sweep 0 10 1 2 3 --verbose --no-wide-scans --threads=1
  expect_err_line 'quintavel-cli: searcher walking, up to 1 thread, no wide scans'
  context="expression trees for a sweep"
  run sweep 0 10 1 2 3 --solver=expression-trees --verbose
  expect_err_line 'quintavel-cli: searcher walking.*'
  for way in fastest partial-sets; do
    context="an unknown searcher: $way"
    run solve 6 1 2 3 --path="$way"
    expect_status 2
    expect_err_has "unknown searcher '$way' (use auto, plain, expression-trees or walking)"
  done
  ;;
sweep_small)
  run sweep 0 10 1 2 3 --ops=/*-+
  expect_status 0
  expect_out '       0 = (1 + 2) - 3' '       1 = (1 + 2) / 3' '       2 = (1 + 3) - 2' \
    '       3 = 3 * (2 - 1)' '       4 = (2 + 3) - 1' '       5 = 1 * (2 + 3)' \
    '       6 = (1 + 2) + 3' '       7 = 1 + 2 * 3' '       8 = (1 + 3) * 2' \
    '       9 = (1 + 2) * 3' '      10 = -'
  expect_err_line '11 Einträge'
  expect_err_line '1 o.L.'
  ;;
sweep_bounds)
  # A range that is changed says so on stderr, one that is taken as it is says nothing.
  run sweep -5 10 1 2 3
  expect_out_lines 11
  head -1 "$tmp/out" | grep -qE '^ +0 = ' || fail "the range does not start at 0"
  expect_err_line 'quintavel-cli: LOW -5 taken as 0: a sweep starts at 0 at the lowest'
  run sweep 1 999999 1 2 3
  expect_out_lines 100001
  tail -1 "$tmp/out" | grep -qxF '  100001 = -' || fail "the range does not end at 100001"
  expect_err_line 'quintavel-cli: HIGH 999999 taken as 100001: a sweep covers at most 100001 targets'
  run sweep 0 100000 1 2 3
  expect_out_lines 100001
  grep -q quintavel-cli "$tmp/err" && fail "a note for a range taken as it is"
  run sweep 2147483640 2147483647 2147483647 1 1 --ops=*
  expect_status 0
  expect_out_lines 8
  grep -qxF '2147483647 = 2147483647 * 1 * 1' "$tmp/out" || fail "top of the range not reached"
  expect_err_line '7 o.L.'
  ;;
sweep_empty)
  run sweep 100 50 1 2 3
  expect_status 0
  expect_out_lines 0
  expect_err_line 'quintavel-cli: HIGH 50 is below LOW 100: the range is empty'
  expect_err_line '0 Einträge'
  expect_err_line '0 o.L.'
  ;;
bad_arguments)
  check_bad() {  # check_bad WORD-IN-MESSAGE ARGS...
    local word=$1; shift
    run "$@"
    expect_status 2
    [ -s "$tmp/out" ] && fail "stdout not empty for: $*"
    expect_err_has "$word"
    expect_err_has "Usage"
  }
  check_bad "3 to 9" solve 14 1 2
  check_bad "3 to 9" solve 14 1 2 3 4 5 6 7 8 9 10
  check_bad "'2147483648'" solve 14 1 2 2147483648
  check_bad "'abc'" solve abc 1 2 3
  check_bad "'1.5'" sweep 0 1.5 1 2 3
  check_bad "'%'" solve 6 1 2 3 --ops=+%
  check_bad "--ops" solve 6 1 2 3 --ops=
  check_bad "--ops" solve 6 1 2 3 --ops
  check_bad "missing TARGET" solve
  check_bad "missing HIGH" sweep 0
  check_bad "'frobnicate'" frobnicate 1 2 3
  check_bad "'--fast'" solve 6 1 2 3 --fast
  check_bad "missing command" 
  check_bad "'abc' is not a whole number from 0 to 256" solve 6 1 2 3 --threads=abc
  check_bad "'257' is not a whole number from 0 to 256" solve 6 1 2 3 --threads=257
  check_bad "'-1' is not a whole number from 0 to 256" solve 6 1 2 3 --threads=-1
  check_bad "'2x' is not a whole number from 0 to 256" solve 6 1 2 3 -t 2x
  check_bad "option '--ops' needs a value" solve 6 1 2 3 --ops
  check_bad "option '-o' needs a value" solve 6 1 2 3 -o
  check_bad "ambiguous option '--ver'" solve 6 1 2 3 --ver
  check_bad "option '--verbose' takes no value" solve 6 1 2 3 --verbose=yes
  check_bad "unknown option '-x' in '-vx'" solve 6 1 2 3 -vx
  check_bad "unknown searcher 'fastest'" solve 6 1 2 3 --path fastest
  # After -- every argument is a value, options included.
  check_bad "NUMBER '--help'" solve 6 1 2 3 -- --help
  ;;
options)
  # Each way of writing the options gives the lines of the documented form; stderr tells what
  # the option did. Rows: arguments; what stderr must hold.
  run solve -3 5 5 3 --ops=-
  cp "$tmp/out" "$tmp/expected"
  for row in "solve -3 5 5 3 --ops -;2 Lösungen" "solve -3 5 5 3 -o -;2 Lösungen" \
    "solve -3 5 5 3 -o-;2 Lösungen" "solve -o - -- -3 5 5 3;2 Lösungen" \
    "solve -3 5 5 3 --ops=- -v;quintavel-cli: searcher expression-trees" \
    "solve -3 5 5 3 --ops - --path plain --verbose;quintavel-cli: searcher plain" \
    "solve -3 5 5 3 --ops - --solver plain --verb;quintavel-cli: searcher plain" \
    "solve -3 5 5 3 --ops - --reference -v;quintavel-cli: searcher plain" \
    "solve -3 5 5 3 -vo- --path=expression-trees;quintavel-cli: searcher expression-trees" \
    "solve -3 5 5 3 --op - --pa walking -v;quintavel-cli: searcher walking"; do
    IFS=';' read -r args line <<<"$row"
    context="$args"
    run $args
    expect_status 0
    cmp -s "$tmp/out" "$tmp/expected" || fail "other lines than with --ops=-"
    expect_err_has "$line"
  done
  for row in "--threads 1;up to 1 thread" "-t 2;up to 2 threads" "-t3;up to 3 threads" \
    "--threads=4;up to 4 threads" "--no-wide-scans;no wide scans"; do
    IFS=';' read -r args line <<<"$row"
    context="$args"
    run sweep 0 10 1 2 3 $args --verbose
    expect_status 0
    expect_out_lines 11
    expect_err_has "$line"
  done
  ;;
quoting)
  # An argument in a message is quoted so that a shell reads it back: UTF-8 characters stay
  # whole, control characters and stray bytes are escaped, and no control character reaches
  # the terminal. Rows: an argument (in $'' form); the quoted text the message shows.
  args=($'+\xc3\x97' $'+\xc3' $'3\e[2J\e]0;TITLE\a' "it's" $'\n\t' $'\xc2\x85x' $'\xc3\xbcber'
        $'\xe2\x82' $'\xed\xa0\x80')
  quoted=("'×'" "''\$'\\303'" "'3'\$'\\033''[2J'\$'\\033'']0;TITLE'\$'\\a'" "'it'\\''s'"
          "''\$'\\n\\t'" "''\$'\\302\\205''x'" "'über'" "''\$'\\342\\202'" "''\$'\\355\\240\\200'")
  for k in "${!args[@]}"; do
    arg=${args[$k]}
    context="$(printf '%q' "$arg")"
    # The operations are read one character at a time; elsewhere the whole argument is shown.
    if [ "${arg:0:1}" = + ]; then run solve 6 1 2 3 --ops="$arg"; else run solve 6 1 "$arg" 3; fi
    expect_status 2
    expect_err_has " ${quoted[$k]} "
    LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$tmp/err" && fail "a control character on stderr"
  done
  ;;
help_and_version)
  # Anywhere among the arguments, the long and the short form alike.
  for args in "--help" "-h" "solve 14 1 2 --help" "sweep -h"; do
    context=$args
    run $args
    expect_status 0
    grep -qF 'quintavel-cli solve TARGET' "$tmp/out" || fail "usage missing"
  done
  for args in "--version" "-V" "solve 14 -V"; do
    context=$args
    run $args
    expect_status 0
    grep -qxE 'quintavel-cli [0-9]+\.[0-9]+\.[0-9]+' "$tmp/out" || fail "no version"
  done
  ;;
stop_signals)
  # A long plain run, stopped by a signal after a moment: the lines so far and the texts remain,
  # the summary says the run was stopped, and the status tells the signal. A signal ignored
  # where the program was started (a script's background job, nohup) stays ignored.
  stop_run() {  # stop_run ENV-OPTION SIGNAL...: the run, with each SIGNAL after a moment
    local how=$1 sig
    shift
    env --default-signal=INT,TERM,HUP "$how" "$cli" solve 100 1 2 3 4 5 6 7 8 --reference \
      >"$tmp/out" 2>"$tmp/err" &
    local pid=$!
    for sig in "$@"; do
      sleep 1.5
      kill -"$sig" $pid
    done
    wait $pid
    echo $? >"$tmp/status"
  }
  expect_kept_lines() {
    expect_err_line '[0-9]+ Lösungen'
    expect_err_line '[0-9]+ Tests'
    expect_err_line 'Zeit .*'
    expect_err_line 'Abgebrochen: die Suche wurde vorzeitig angehalten\.'
    lines=$(wc -l <"$tmp/out")
    grep -qxE "$lines Lösungen" "$tmp/err" || fail "line count text does not match the $lines lines"
    [ "$lines" -gt 0 ] || fail "no lines kept"
    expect_true_lines 1 2 3 4 5 6 7 8
  }
  for row in "INT 130" "TERM 143" "HUP 129"; do
    read -r sig status <<<"$row"
    context="SIG$sig"
    stop_run --default-signal=HUP "$sig"
    expect_status "$status"
    expect_kept_lines
  done
  context="SIGHUP under nohup, then SIGINT"
  stop_run --ignore-signal=HUP HUP INT
  expect_status 130
  expect_kept_lines
  context="a sweep stopped by SIGINT"
  env --default-signal=INT "$cli" sweep 0 100000 3 7 12 5 18 9 2 14 6 --reference >"$tmp/out" \
    2>"$tmp/err" &
  pid=$!
  sleep 1
  kill -INT $pid
  wait $pid
  echo $? >"$tmp/status"
  expect_status 130
  expect_out_lines 100001
  expect_err_line '100001 Einträge'
  expect_err_line "$(grep -c ' = -$' "$tmp/out") o.L."
  expect_err_line 'Abgebrochen: die Suche wurde vorzeitig angehalten; die Ziele ohne Lösung sind nicht alle durchsucht\.'
  context="SIGINT and SIGTERM ignored by the parent"
  env --ignore-signal=INT,TERM "$cli" solve 100 1 2 3 4 5 6 7 --reference >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  sleep 0.5
  kill -INT $pid
  kill -TERM $pid
  wait $pid
  echo $? >"$tmp/status"
  expect_status 0
  expect_out_lines 31837
  expect_err_line '31837 Lösungen'
  grep -q Abgebrochen "$tmp/err" && fail "a run that went on says it was stopped"
  context="a second signal while searching"
  env --default-signal=INT,TERM "$cli" solve 100 1 2 3 4 5 6 7 8 --reference >"$tmp/out" \
    2>"$tmp/err" &
  pid=$!
  sleep 1.5
  kill -INT $pid
  kill -TERM $pid
  wait $pid
  echo $? >"$tmp/status"
  # Whichever of the two is taken second ends the program.
  grep -qxE '130|143' "$tmp/status" || fail "status $(cat "$tmp/status"), expected 130 or 143"
  [ -s "$tmp/out" ] && fail "lines printed after the second signal"
  grep -q Lösungen "$tmp/err" && fail "a summary after the second signal"
  context="a signal while printing to a reader that does not read"
  # The run takes a moment, its 17911 lines fill the pipe, and the reader only reads after
  # the signal: the printing ends after the line being written, not after all of them.
  {
    env --default-signal=INT "$cli" solve 14 1 2 3 4 5 6 --ops=+-*/ 2>"$tmp/err" &
    echo $! >"$tmp/pid"
    wait $!
    echo $? >"$tmp/status"
  } | { sleep 1.5; cat >"$tmp/out"; } &
  reader=$!
  sleep 1
  kill -INT "$(cat "$tmp/pid")"
  wait $reader
  expect_status 130
  lines=$(wc -l <"$tmp/out")
  [ "$lines" -gt 0 ] && [ "$lines" -lt 17911 ] || fail "$lines lines printed, expected some"
  [ -z "$(tail -c 1 "$tmp/out")" ] || fail "the last line is cut"
  expect_err_line '17911 Lösungen'
  expect_err_line "Abgebrochen: $lines der 17911 Zeilen wurden ausgegeben\."
  grep -q 'vorzeitig' "$tmp/err" && fail "a search that ended says it was stopped"
  expect_true_lines 1 2 3 4 5 6
  ;;
write_errors)
  # Output that cannot be written: the reason on stderr and nothing else, status 1. A reader
  # that closes its pipe early wants no more: the program ends quietly, as SIGPIPE ends it.
  expect_write_error() {  # expect_write_error TEXT
    expect_status 1
    diff <(echo "quintavel-cli: $1") "$tmp/err" >/dev/null ||
      fail "stderr is not just 'quintavel-cli: $1'"
  }
  for args in "sweep 0 100000 1 2 3 4 5 6" "solve 14 1 2 3 4 5" "--version"; do
    context="$args >/dev/full"
    "$cli" $args >/dev/full 2>"$tmp/err"
    echo $? >"$tmp/status"
    expect_write_error "stdout: No space left on device"
    context="$args >&-"
    "$cli" $args >&- 2>"$tmp/err"
    echo $? >"$tmp/status"
    expect_write_error "stdout: Bad file descriptor"
  done
  context="a file past its size limit"
  prlimit --fsize=20000 "$cli" sweep 0 100000 1 2 3 4 5 6 >"$tmp/file" 2>"$tmp/err"
  echo $? >"$tmp/status"
  expect_write_error "$(realpath "$tmp/file"): File too large"
  for how in --default-signal=PIPE --ignore-signal=PIPE; do
    context="a pipe closed by its reader, $how"
    env "$how" "$cli" sweep 0 100000 1 2 3 4 5 6 2>"$tmp/err" | head -1 >"$tmp/out"
    echo "${PIPESTATUS[0]}" >"$tmp/status"
    expect_status 141
    [ -s "$tmp/err" ] && fail "stderr not empty"
    expect_out_lines 1
  done
  ;;
out_of_memory_*)
  # Runs under a lowered address space limit, stopping at the start or after many lines: no
  # crash, status 3, the message with the count of lines printed last on stderr, and every line
  # printed a true equation in the list's order.
  if [ "${QUINTAVEL_SANITIZED:-0}" = 1 ]; then
    echo "skipped: a sanitizer's shadow memory fills the address space"
    exit 77
  fi
  threads=${case_name##*_threads}
  # Rows: limit in MB; command; starting numbers.
  case $case_name in
  *solve*)
    runs=("80;solve 100;1 2 3 4 5 6 7 8" "150;solve 150;3 7 12 5 18 9 2 14 6"
          "250;solve 150;3 7 12 5 18 9 2 14 6")
    summary=Lösungen counted=Lösungen
    ;;
  *)
    # A sweep's tables are sized to the limit: only a very low one stops it, at the start.
    runs=("60;sweep 0 100000;1 2 3 4 5 6 7 8" "100;sweep 0 100000;3 7 12 5 18 9 2 14 6")
    summary=Einträge counted=Einträgen
    ;;
  esac
  for row in "${runs[@]}"; do
    IFS=';' read -r mb args numbers <<<"$row"
    context="$args $numbers --threads=$threads under $mb MB"
    prlimit --as=$((mb * 1000000)) -- "$cli" $args $numbers --threads="$threads" \
      >"$tmp/out" 2>"$tmp/err"
    echo $? >"$tmp/status"
    expect_status 3
    lines=$(wc -l <"$tmp/out")
    message="Nicht genug Arbeitsspeicher: die Suche wurde nach $lines $counted angehalten."
    [ "$(tail -1 "$tmp/err")" = "$message" ] || fail "the last stderr line is not '$message'"
    if grep -qE "^[0-9]+ $summary\$" "$tmp/err"; then
      expect_err_line "$lines $summary"
    fi
    # The targets reached are those printed with an expression; all others count as o.L.
    if [ $summary = Einträge ]; then
      expect_err_line "$((100001 - lines + $(grep -c ' = -$' "$tmp/out"))) o.L."
    fi
    expect_true_lines $numbers
  done
  ;;
small_limits)
  # A small run needs little address space: it runs to its end under a limit far below what
  # the large runs reserve, with the lines and counts of a run without one.
  if [ "${QUINTAVEL_SANITIZED:-0}" = 1 ]; then
    echo "skipped: a sanitizer's shadow memory fills the address space"
    exit 77
  fi
  for row in "40;solve 1 2 3 4" "40;sweep 0 10 1 2 3 --threads=1" "40;solve 14 1 2 3 4 5 --ops=+-*/" \
    "120;sweep 0 10 1 2 3 --threads=1"; do
    IFS=';' read -r mb args <<<"$row"
    context="$args under $mb MiB"
    run $args
    mv "$tmp/out" "$tmp/expected"
    grep -v '^Zeit' "$tmp/err" >"$tmp/expected-err"
    prlimit --as=$((mb * 1048576)) -- "$cli" $args >"$tmp/out" 2>"$tmp/err"
    echo $? >"$tmp/status"
    expect_status 0
    cmp -s "$tmp/out" "$tmp/expected" || fail "other lines than without the limit"
    diff <(grep -v '^Zeit' "$tmp/err") "$tmp/expected-err" >/dev/null ||
      fail "other counts than without the limit"
  done
  ;;
*)
  echo "unknown case $case_name"; exit 2 ;;
esac

if [ $failures -gt 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "ok"

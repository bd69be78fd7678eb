#!/usr/bin/env bash
# Usage: man_page_test.sh MAN-PAGE PROGRAM [PATH-TO-quintavel-cli]
# The man page renders without warnings and has the sections a reader looks for. The page of
# quintavel-cli documents exactly the options that --help lists; the page of the window documents
# its buttons and points to the command line.
set -u
page=$1 program=$2 cli=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v man >/dev/null || { echo "FAIL: man is missing (./build.sh installs man-db)"; exit 1; }
MANWIDTH=80 man --warnings -E UTF-8 -l -P cat "$page" >"$tmp/text" 2>"$tmp/warnings"
[ -s "$tmp/warnings" ] && fail "groff warns: $(cat "$tmp/warnings")"
grep -qE "^ *$program - " "$tmp/text" || fail "NAME does not name $program"

if [ "$program" = quintavel-cli ]; then
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT 'EXIT STATUS' EXAMPLES; do
    grep -qx "$section" "$tmp/text" || fail "no section $section"
  done
  grep -qE '^ *quintavel-cli solve TARGET NUMBER\.\.\.' "$tmp/text" || fail "no solve synopsis"
  grep -qE '^ *quintavel-cli sweep LOW HIGH NUMBER\.\.\.' "$tmp/text" || fail "no sweep synopsis"

  "$cli" --help >"$tmp/help" || fail "--help failed"
  options() { grep -oE -- '--[a-z]+' "$1" | sort -u; }
  options "$tmp/help" >"$tmp/help-options"
  options "$tmp/text" >"$tmp/page-options"
  [ "$(wc -l <"$tmp/help-options")" -ge 5 ] || fail "--help lists too few options"
  diff "$tmp/help-options" "$tmp/page-options" >"$tmp/diff" ||
    fail "options of --help (<) and of the man page (>) differ: $(cat "$tmp/diff")"
  summary="documents $(wc -l <"$tmp/help-options") options"
else
  for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' 'SEE ALSO'; do
    grep -qx "$section" "$tmp/text" || fail "no section $section"
  done
  grep -qE "^ *$program\$" "$tmp/text" || fail "no synopsis '$program'"
  # Every button of the window under its caption, as the user reads it there.
  for caption in 'Problem lösen' 'Ziele suchen' 'Abbruch !' 'Neues Problem' 'Ergebnisse speichern'; do
    grep -qE "^ +$caption\$" "$tmp/text" || fail "the button '$caption' has no entry"
  done
  grep -q 'quintavel-cli(1)' "$tmp/text" || fail "no reference to quintavel-cli(1)"
  summary="documents the window's buttons"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "man page of $program renders and $summary"

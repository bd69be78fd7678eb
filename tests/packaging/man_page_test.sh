#!/usr/bin/env bash
# Usage: man_page_test.sh MAN-PAGE PATH-TO-quintavel-cli
# The man page renders without warnings and documents exactly the options that --help lists.
set -u
page=$1 cli=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v man >/dev/null || { echo "FAIL: man is missing (./build.sh installs man-db)"; exit 1; }
MANWIDTH=80 man --warnings -E UTF-8 -l -P cat "$page" >"$tmp/text" 2>"$tmp/warnings"
[ -s "$tmp/warnings" ] && fail "groff warns: $(cat "$tmp/warnings")"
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

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "man page renders and documents $(wc -l <"$tmp/help-options") options"

#!/usr/bin/env bash
# Static checks, failing on any finding: every tracked C++ file formatted as .clang-format says
# (clang-format 14), and the translation units of the engine, the window, quintavel-cli, the
# tests and the benchmarks clean under .clang-tidy (clang-tidy 14).
#
#   tools/check_tidy.sh
#
# clang-tidy reads build/dev/compile_commands.json and the sources that Qt's moc writes there,
# so the dev preset is configured and built first (nothing to do after ./build.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dirs=(engine app cli tests bench)
jobs=$(nproc)
status=0

echo "clang-format: checking the tracked *.cpp and *.h files"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" >/dev/null

# The sources of the chosen folders, each once (a file may be built into two programs).
alternatives=$(IFS='|'; echo "${dirs[*]}")
mapfile -t units < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/dev/compile_commands.json |
                     grep -E "^$root/($alternatives)/" | sort -u)
# Findings in headers are reported with the folder they belong to.
export TIDY_HEADERS="^$root/($alternatives)/.*\.h$"

# One file's findings, printed only when there are any, so that parallel runs do not mix lines.
tidy_one() {
  local out
  if ! out=$(clang-tidy -p build/dev --quiet --warnings-as-errors='*' \
                        --header-filter="$TIDY_HEADERS" "$1" 2>&1); then
    printf '%s\n' "$out"
    return 1
  fi
}
export -f tidy_one

echo "clang-tidy: ${#units[@]} files, $jobs at a time"
start=$SECONDS
printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' _ || status=1
echo "clang-tidy: $((SECONDS - start)) s"

if [ $status -ne 0 ]; then
  echo "check_tidy: findings above" >&2
fi
exit $status

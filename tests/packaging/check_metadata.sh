#!/usr/bin/env bash
# Usage: check_metadata.sh DESKTOP-FILE METAINFO-FILE VERSION APP-ID
# The desktop entry and the AppStream metainfo pass their validators and agree with each other,
# with the program's name and id, and with the project version.
set -u
desktop=$1 metainfo=$2 version=$3 id=$4
title='Zahlenrätsel "Quintavel"'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (./build.sh installs it)"; exit 1; }
done

# Hints too: one about the categories means the program shows up in two menus.
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate rejects $desktop"
[ -z "$validation" ] || fail "desktop-file-validate says: $validation"
# --strict fails on warnings and infos as well; --no-net because the tests run offline.
appstreamcli validate --no-net --strict --explain "$metainfo" || fail "appstreamcli rejects $metainfo"

[ "$(basename "$desktop")" = "$id.desktop" ] || fail "desktop entry not named $id.desktop"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Name)" = "$title" ] || fail "desktop Name is '$(key Name)', expected '$title'"
[ "$(key Exec)" = quintavel ] || fail "desktop Exec is '$(key Exec)', expected 'quintavel'"
[ "$(key Icon)" = "$id" ] || fail "desktop Icon is '$(key Icon)', expected '$id'"
[ -n "$(key Comment)" ] || fail "desktop entry has no Comment"
[ "$(key Categories)" = 'Game;LogicGame;' ] || fail "desktop Categories are '$(key Categories)'"

tag() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" "$metainfo" | head -1; }
[ "$(tag id)" = "$id" ] || fail "metainfo id is '$(tag id)', expected '$id'"
[ "$(tag name)" = "$title" ] || fail "metainfo name is '$(tag name)', expected '$title'"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $id.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no default screenshot"
# The newest release comes first (appstreamcli checks the order) and must be this version, so a
# new version number in CMakeLists.txt cannot ship without its release entry.
newest=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -1)
[ "$newest" = "$version" ] || fail "newest metainfo release is '$newest', the project is $version"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "desktop entry and metainfo of $id $version are valid"

#!/usr/bin/env bash
# Usage: package_test.sh CPACK-CONFIG WORK-DIR VERSION APP-ID WITH-WINDOW(0|1)
# Builds the Debian package from the build tree with cpack and checks what a user gets from it:
# the file list, the control fields, the programs, and the desktop entry and metainfo it carries.
set -u
config=$1 work=$2 version=$3 id=$4 window=$5
here=$(dirname "$0")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (./build.sh installs it)"; exit 1; }
done
rm -rf "$work" && mkdir -p "$work" || exit 1
if ! cpack --config "$config" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1
fi
deb=$work/quintavel_${version}_amd64.deb
[ -f "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no $(basename "$deb") in $work"; exit 1; }

# Step 1. The file list.
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); print $6 }' | grep -v '/$' >"$work/contents"
expected=(/usr/bin/quintavel-cli /usr/share/man/man1/quintavel-cli.1.gz
          /usr/share/doc/quintavel/copyright)
if [ "$window" = 1 ]; then
  expected+=(/usr/bin/quintavel /usr/share/man/man1/quintavel.1.gz
             /usr/share/applications/"$id".desktop
             /usr/share/metainfo/"$id".metainfo.xml
             /usr/share/icons/hicolor/scalable/apps/"$id".svg
             /usr/share/icons/hicolor/64x64/apps/"$id".png)
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "$path is not in the package"
done
# Nothing else in bin, no build leftovers, and one desktop entry and icon name only: a second
# entry would put the program into the menu twice.
programs=$(grep '^/usr/bin/' "$work/contents" | sort | tr '\n' ' ')
wanted=$([ "$window" = 1 ] && echo '/usr/bin/quintavel ')/usr/bin/quintavel-cli' '
[ "$programs" = "$wanted" ] || fail "programs in the package: $programs"
grep -E '^/usr/(include|lib)/|\.(a|so[.0-9]*)$' "$work/contents" && fail "build files in the package"
grep -E '^/usr/share/(applications|metainfo|icons)/' "$work/contents" | grep -vE "/$id\.[a-z.]+$" &&
  fail "desktop files not named $id"

# Step 2. The control fields: dpkg-shlibdeps has filled in the libraries.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quintavel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Both programs pick their row scans through Highway's dispatch, in the shared libhwy.
needed=(libc6 libstdc++6 libhwy1)
# The window loads Qt's German texts of its dialogs from qt6-translations-l10n.
[ "$window" = 1 ] && needed+=(libqt6widgets6 libqt6svg6 qt6-translations-l10n)
for package in "${needed[@]}"; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package: $depends"
done

# Step 3. What is inside works.
root=$work/root
dpkg-deb -x "$deb" "$root"
[ "$("$root/usr/bin/quintavel-cli" --version)" = "quintavel-cli $version" ] ||
  fail "packaged quintavel-cli --version: $("$root/usr/bin/quintavel-cli" --version)"
"$root/usr/bin/quintavel-cli" solve 14 1 2 3 4 5 2>/dev/null | grep -qxF '14 = 1 * ((2 + 3) + (4 + 5))' ||
  fail "packaged quintavel-cli does not solve the default problem"
gzip -t "$root/usr/share/man/man1/quintavel-cli.1.gz" || fail "man page is not gzip"
if [ "$window" = 1 ]; then
  gzip -t "$root/usr/share/man/man1/quintavel.1.gz" || fail "man page of the window is not gzip"
fi

if [ "$window" = 1 ]; then
  bash "$here/check_metadata.sh" "$root/usr/share/applications/$id.desktop" \
    "$root/usr/share/metainfo/$id.metainfo.xml" "$version" "$id" || fail "metadata in the package"
  # Every PNG is as large as the folder it sits in says.
  while read -r png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    read -r w h < <(od -An -tu1 -j16 -N8 "$root$png" |
                      awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
    [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}"
  done < <(grep -E '^/usr/share/icons/hicolor/[0-9]+x[0-9]+/apps/.*\.png$' "$work/contents")
  # The window starts from the package and keeps running until it is closed.
  QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/quintavel"
  status=$?
  [ $status -eq 124 ] || fail "packaged quintavel ended with status $status within 3 s"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "$(basename "$deb"): $(wc -l <"$work/contents") files; Depends: $depends"

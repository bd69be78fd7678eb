#!/usr/bin/env bash
# Set-up, build and run in one step, on a fresh Debian 12 machine or an old checkout alike.
#
#   ./build.sh run    build the release and start the window
#   ./build.sh test   build the development preset and run every test
#   ./build.sh asan   build with AddressSanitizer + UndefinedBehaviorSanitizer and run every test
#   ./build.sh tsan   build with ThreadSanitizer and run the engine and quintavel-cli tests
#   ./build.sh check  check the formatting and run clang-tidy (tools/check_tidy.sh)
#
# Missing Debian packages are installed first (with sudo when not root).
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev qt6-base-dev
          libqt6svg6 qt6-translations-l10n fonts-dejavu-core libhwy-dev)

# The icons, the Debian package and the tests that check them.
packages+=(librsvg2-bin dpkg-dev desktop-file-utils appstream man-db)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# On a freshly booted machine another apt or dpkg (such as an unattended upgrade) may hold the
# package lock for a while: apt-get then waits for it, up to this long, instead of failing at once.
lock_timeout=600
apt_get() {  # apt_get ARGS...: apt-get as root, waiting for the package lock
  if pgrep -x 'apt|apt-get|aptitude|dpkg|unattended-upgr' >/dev/null 2>&1; then
    echo "Another apt or dpkg is running: waiting up to $lock_timeout s for the package lock"
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$lock_timeout" "$@"
}

build() {  # build PRESET
  # QUINTAVEL_WERROR=ON in the environment (as .ci/run sets it) fails the build on any warning.
  cmake --preset "$1" -DQUINTAVEL_WERROR="${QUINTAVEL_WERROR:-OFF}" >/dev/null
  cmake --build --preset "$1" -j "$(nproc)"
}

mode=${1:-}
case "$mode" in
run)
  install_missing
  build release
  exec build/release/app/quintavel
  ;;
test | asan | tsan)
  install_missing
  preset=$([ "$mode" = test ] && echo dev || echo "$mode")
  build "$preset"
  ctest --preset "$preset" -j "$(nproc)"
  ;;
check)
  packages+=(clang-tidy clang-format)
  install_missing
  exec tools/check_tidy.sh
  ;;
*)
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
esac

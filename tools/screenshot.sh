#!/usr/bin/env bash
# Renders the window with the default problem solved into docs/screenshot.png.
#   tools/screenshot.sh [OUTPUT.png]
# Runs on a virtual X display when xvfb-run is there, otherwise on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quintavel-screenshot
# The German number format, as on the user's desktop (Qt reads the name, no system locale needed).
shot=(env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 build/release/app/quintavel-screenshot "$out")
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" "${shot[@]}"
else
  QT_QPA_PLATFORM=offscreen "${shot[@]}"
fi
echo "wrote $out"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo. Without a display
# it runs the demo under Xvfb, saves a screenshot and exits.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target quorvane-example close-window

if [ -n "${DISPLAY:-}" ]; then
  cd assets
  exec ../build/app/quorvane-example "$@"
fi
shot=$PWD/out/screenshot.png
source scripts/test-lib.sh  # in_xvfb
in_xvfb scripts/save-screenshot.sh build "$shot"
echo "Screenshot: $shot"

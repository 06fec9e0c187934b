#!/usr/bin/env bash
# Runs the demo in the current X server, waits for its first frame, saves
# the window as a PNG, then closes the window as a user would and passes on
# the demo's exit status, or fails if no frame showed. Usage:
# scripts/save-screenshot.sh BUILD-DIR OUT.png
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(realpath -m "$2")
mkdir -p "$(dirname "$out")"
source "$(dirname "$0")/demo-window.sh"

start_demo "$(dirname "$0")/../assets"
saved=0
save_frame "$out" || saved=$?
close_demo
[ "$saved" -eq 0 ] || exit "$saved"
exit "$status"

#!/usr/bin/env bash
# Runs the demo in the current X server, waits for its first frame, saves
# the window as a PNG, then closes the window as a user would and passes on
# the demo's exit status. Usage: tools/screenshot.sh BUILD-DIR OUT.png
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(realpath -m "$2")
mkdir -p "$(dirname "$out")"
cd "$(dirname "$0")/../assets"

"$build/app/quorvane-example" &
demo=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --name '^Quorvane Example$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the demo's window did not appear" >&2; kill "$demo"; exit 1; }
# The first frame is drawn once the window shows anything but black.
for _ in $(seq 100); do
  import -window "$window" "$out"
  [ "$(convert "$out" -format '%[fx:maxima]' info:)" != 0 ] && break
  sleep 0.1
done
"$build/app/close_window" "$window"
wait "$demo"

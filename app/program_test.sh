#!/usr/bin/env bash
# The real demo in its own Xvfb server: window, size line, keys and close.
# Usage: program_test.sh BUILD-DIR   (runs itself again under xvfb-run)
set -euo pipefail
build=$(cd "$1" && pwd)
if [ -z "${PROGRAM_TEST_IN_X:-}" ]; then
  PROGRAM_TEST_IN_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

source "$(dirname "$0")/../tools/demo-window.sh"

shot() {  # shot NAME: the window's pixels, as raw bytes to compare
  save_frame "$work/$1.png"
  convert "$work/$1.png" -depth 8 "rgb:$work/$1.rgb"
}

same() { cmp -s "$work/$1.rgb" "$work/$2.rgb"; }
differ() { ! same "$1" "$2"; }

press() {  # press KEY...: sends keys, then lets the demo redraw
  xdotool key --delay 20 "$@"
  sleep 0.5
}

# A 64 x 64 24-bit texture: DXT1 stores it in 2048 bytes.
mkdir "$work/textured" "$work/plain"
convert -size 64x64 gradient:red-blue -type TrueColor "BMP3:$work/textured/texture.bmp"

start_demo "$work/textured" "$work/stdout" "$work/stderr"
xdotool windowfocus --sync "$window"
geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
check "window is 640 x 480" test "$geometry" = 640x480
check "window is titled Quorvane Example" test "$(xdotool getwindowname "$window")" = "Quorvane Example"
shot rest
press Escape a space Return
shot ignored
check "Escape and character keys change nothing" same rest ignored
press Right Right Right
shot moved
check "right arrow moves the teapot" differ rest moved
press Left Left Left
shot back
check "left arrow moves it back" same rest back
press Up
shot up
check "up arrow moves the teapot" differ rest up
close_demo
check "closing the window ends the demo with status 0" test "$status" = 0
check "size line for a 64 x 64 texture" test "$(cat "$work/stdout")" = "Texture Size=2Kb"

start_demo "$work/plain" "$work/stdout" "$work/stderr"
shot untextured
# Untextured, the default grey material under white light: grey pixels only.
greys=$(convert "$work/untextured.png" -colorspace HSL -channel G -separate -format '%[fx:maxima]' info:)
check "without texture.bmp the teapot is drawn lit and untextured" \
  test "$(convert "$work/untextured.png" -format '%[fx:maxima > 0.2]' info:)$greys" = 10
close_demo
check "closing ends the untextured demo with status 0" test "$status" = 0
check "size line without a texture" test "$(cat "$work/stdout")" = "Texture Size=0Kb"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]

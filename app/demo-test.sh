#!/usr/bin/env bash
# The real demo in its own Xvfb server: window, size line, keys and close;
# and the scripts around it: screenshots and the dependency installer.
# Usage: demo-test.sh BUILD-DIR   (runs itself again under xvfb-run)
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
source "$scripts/test-lib.sh"
begin_x_test "$@"
source "$scripts/demo-window.sh"

shot() {  # shot NAME: the window's pixels, as raw bytes to compare
  save_frame "$work/$1.png"
  convert "$work/$1.png" -depth 8 "rgb:$work/$1.rgb"
}

size() { identify -format %wx%h "$work/$1.png"; }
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
check "a frame holds the whole 640 x 480 window" test "$(size rest)" = 640x480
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

# As run.sh runs it, into a file that already holds some output.
{ echo before; "$scripts/save-screenshot.sh" "$build" "$work/screenshot.png" && echo after; } >"$work/log"
kept() { [[ $(<"$work/log") == $'before\nTexture Size='*$'Kb\nafter' ]]; }
check "scripts/save-screenshot.sh succeeds, the demo's size line added to its output in order" kept
check "scripts/save-screenshot.sh saves the whole 640 x 480 window" test "$(size screenshot)" = 640x480
# With no window left, the root window is black from corner to corner.
black_fails() {
  ! window=root frame_tries=3 save_frame "$work/black.png" 2>"$work/black.err" &&
    grep -q "stayed black" "$work/black.err" && test ! -e "$work/black.png"
}
check "a capture that stays black fails, says so and saves nothing" black_fails

# install-deps.sh on a machine without dpkg, where every package counts as
# missing. apt-get, where there is one, notes how it was called; sudo, for a
# user who is not root, resets the environment as the real one does.
mkdir "$work/bare" "$work/apt" "$work/user"
for tool in bash env grep id; do ln -s "$(command -v "$tool")" "$work/bare/"; done
cat >"$work/apt/apt-get" <<EOF
#!/bin/sh
echo "\$DEBIAN_FRONTEND \$*" >>"$work/apt-calls"
EOF
cat >"$work/user/sudo" <<EOF
#!/bin/sh
echo sudo >>"$work/apt-calls"
exec env -i PATH="\$PATH" "\$@"
EOF
printf '#!/bin/sh\necho 1000\n' >"$work/user/id"
chmod +x "$work/apt/apt-get" "$work/user/sudo" "$work/user/id"
deps() {  # deps PATH QUORVANE_NO_INSTALL MODE: its output in $work/deps
  : >"$work/apt-calls"
  env -u DEBIAN_FRONTEND PATH="$1" QUORVANE_NO_INSTALL="$2" "$scripts/install-deps.sh" "$3" >"$work/deps"
}
lists() {  # lists PATH QUORVANE_NO_INSTALL MODE LINE: succeeds, lists LINE, installs nothing
  deps "$1" "$2" "$3" && grep -q "^ *$4\$" "$work/deps" && test ! -s "$work/apt-calls"
}
installs() {  # installs PATH SUDO-CALLS: apt-get installs what is missing, noninteractively
  deps "$1" 0 run && grep -q "^noninteractive .* install .* libglu1-mesa-dev\b" "$work/apt-calls" &&
    test "$(grep -c '^sudo$' "$work/apt-calls")" = "$2"
}
check "QUORVANE_NO_INSTALL=1 lists what the build needs and installs nothing" \
  lists "$work/apt:$work/bare" 1 run "libglu1-mesa-dev  *GLU headers and library"
check "without apt-get the test tools are listed too" \
  lists "$work/bare" 0 test "python3-pil  *Pillow, the readers' test oracle"
check "as root it installs what is missing with apt-get, noninteractively" installs "$work/apt:$work/bare" 0
check "as a user, through sudo, noninteractively too" installs "$work/user:$work/apt:$work/bare" 2

checks_summary

#!/usr/bin/env bash
# The viewer in its own Xvfb server, on a folder of pictures ImageMagick
# writes (a BMP, a PCX, a TGA, a damaged TGA and a text file): its window,
# title and printed line say how many loaded, its frame shows them, its keys
# change it (m the mipmaps' filter, loading them again), --bc7 stores them
# as BC7, and it ends with status 0 on q and on its window closed. DDS files
# of a cube map, an array and a 2D picture are drawn unfolded and upright.
# Usage: viewer-test.sh BUILD-DIR PYTHON   (runs itself again under xvfb-run;
# PYTHON has Pillow)
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
source "$scripts/test-lib.sh"
begin_x_test "$@"
python=$2
source "$scripts/demo-window.sh"  # await_window, save_frame

pictures=$work/pictures
mkdir "$pictures"
convert -size 96x64 gradient:red-blue -type TrueColor "BMP3:$pictures/gradient.bmp"
convert -size 80x80 gradient:green-yellow "$pictures/green.pcx"
convert -size 50x70 gradient:white-black -type TrueColorAlpha "$pictures/grey.tga"
printf 'no' >"$pictures/damaged.tga"
echo "not a picture" >"$pictures/notes.txt"

start_viewer() {  # start_viewer [OPTION]: the viewer on $pictures; sets $viewer and $window
  "$build/examples/viewer/quorvane-viewer" "$@" "$pictures" >"$work/stdout" 2>"$work/stderr" &
  viewer=$!
  await_window '^Quorvane Viewer' "$viewer" "the viewer's"
}

title_says() {  # title_says TEXT: the title becomes TEXT within ten seconds
  for _ in $(seq 100); do
    [ "$(xdotool getwindowname "$window")" = "$1" ] && return 0
    sleep 0.1
  done
  echo "title: $(xdotool getwindowname "$window")" >&2
  return 1
}

shot() {  # shot NAME: the window's pixels, as raw bytes to compare
  save_frame "$work/$1.png" && convert "$work/$1.png" -depth 8 "rgb:$work/$1.rgb"
}
differ() { ! cmp -s "$work/$1.rgb" "$work/$2.rgb"; }
# The gradients' saturated colours, among the greys of the window.
pictures_on() { test "$(convert "$work/$1.png" -colorspace HSL -channel G -separate -format '%[fx:maxima > 0.5]' info:)" = 1; }
# eventually COMMAND...: COMMAND succeeds within ten seconds; a loaded
# machine may draw the frame a check looks for some frames late.
eventually() {
  for _ in $(seq 20); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

press() {  # press KEY...: sends keys, then lets the viewer redraw
  xdotool key --delay 20 "$@"
  sleep 0.5
}

ended_with() {  # ended_with STATUS: the viewer's process ends so
  local status=0
  wait "$viewer" || status=$?
  test "$status" = "$1"
}

# The command line is read before GLUT looks for a display.
# The suffixes built (QUORVANE_SUFFIXES, as CTest sets it) and the
# containers', as "BMP, PCX, TGA, DDS, KTX and KTX2".
names=$(tr a-z, 'A-Z ' <<< "${QUORVANE_SUFFIXES:-bmp,pcx,tga},dds,ktx,ktx2" | sed -E 's/ /, /g; s/, ([A-Z0-9]+)$/ and \1/')
usage="usage: $build/examples/viewer/quorvane-viewer [--help] [--bc7] FOLDER   (shows the folder's $names pictures)"
for help in --help -h; do
  check "$help without a display prints the usage and ends with status 0" \
    eval 'test "$(env -u DISPLAY "$build/examples/viewer/quorvane-viewer" $help 2>&1)" = "$usage"'
done
usage_refused() {  # usage_refused ARGUMENT...: the usage on standard error alone, status 2
  local status=0
  env -u DISPLAY "$build/examples/viewer/quorvane-viewer" "$@" >"$work/usage-out" 2>"$work/usage-err" || status=$?
  test "$status" = 2 && test ! -s "$work/usage-out" && test "$(cat "$work/usage-err")" = "$usage"
}
check "no FOLDER is bad usage, without a display" usage_refused
check "a FOLDER that is none is bad usage" usage_refused "$pictures/notes.txt"
check "two FOLDERs are bad usage" usage_refused "$pictures" "$pictures"
check "an unknown option is bad usage" usage_refused --bogus "$pictures"

start_viewer
check "the title says how many loaded" title_says "Quorvane Viewer - 3 loaded, 1 failed"
check "a line says how many loaded" test "$(cat "$work/stdout")" = "3 loaded, 1 failed"
check "the damaged file's reason is told" grep -qx "$pictures/damaged.tga: the file ends 2 bytes in, inside the TGA header" "$work/stderr"
sleep 0.5  # the frame after the title's change
check "the grid is drawn, the pictures on it" eventually eval 'shot grid && pictures_on grid'
xdotool windowfocus --sync "$window"
press Right
check "the right arrow moves the selection" eventually eval 'shot moved && differ grid moved'
press Left
check "the left arrow moves it back" eventually eval 'shot back && ! differ grid back'
press f
check "f switches the filtering" eventually eval 'shot nearest && differ grid nearest'
press f
# m loads every picture again with the next filter, which the line of keys
# and standard output name; the fourth comes back to the box's frame.
for filter in Kaiser Lanczos-3 Mitchell box; do
  press m
  check "m switches the mipmaps to $filter" grep -qx "mipmaps: $filter" "$work/stdout"
  check "the pictures load again with $filter" title_says "Quorvane Viewer - 3 loaded, 1 failed"
  sleep 0.5
  [ $filter = box ] || check "the line of keys names $filter" eventually eval "shot $filter && differ grid $filter"
done
check "after Mitchell comes the box's frame again" eventually eval 'shot cycled && ! differ grid cycled'
check "a loaded line for each load" test "$(grep -cx '3 loaded, 1 failed' "$work/stdout")" = 5
press q
check "q ends the viewer with status 0" ended_with 0

# --bc7: our encoder's BC7 blocks, drawn, their format named under each.
start_viewer --bc7
check "--bc7 loads the pictures" title_says "Quorvane Viewer - 3 loaded, 1 failed"
sleep 0.5
check "--bc7 draws another grid, the BC7 pictures on it" eventually eval 'shot bc7 && differ grid bc7 && pictures_on bc7'
xdotool windowfocus --sync "$window"
press q
check "q ends it with status 0" ended_with 0

# A picture too large for one frame's budget streams over several: a line
# says so, with its levels in so far, before the one that says it loaded.
large=$work/large
mkdir "$large"
convert -size 4096x4096 gradient:red-blue -type TrueColor "$large/large.tga"
"$build/examples/viewer/quorvane-viewer" "$large" >"$work/stdout" 2>"$work/stderr" &
viewer=$!
await_window '^Quorvane Viewer' "$viewer" "the viewer's"
check "a large picture loads" title_says "Quorvane Viewer - 1 loaded, 0 failed"
check "a line says it was still streaming, with its levels in" \
  grep -qE '^still streaming: large\.tga \([0-9]+ of 13 levels\)$' "$work/stdout"
check "the loaded line comes last" test "$(tail -n 1 "$work/stdout")" = "1 loaded, 0 failed"
press q
check "q ends it with status 0" ended_with 0

# Containers: a cube map's faces as a cross, a cube map array's cubes and an
# array's layers in a row, a DDS's top row at the top; beside them a PNG and a JPEG photograph where
# those formats are built, in greys that none of the containers' colours is.
pictures=$work/containers
mkdir "$pictures"
"$python" "$scripts/../test-support/container_frames.py" write "$pictures"
loaded=4
for format in png jpg; do
  if [[ ",${QUORVANE_SUFFIXES:-}," == *",$format,"* ]]; then
    convert -size 64x48 gradient:gray20-gray70 "$pictures/photograph.$format"
    loaded=$((loaded + 1))
  fi
done
start_viewer
check "the containers and photographs load" title_says "Quorvane Viewer - $loaded loaded, 0 failed"
sleep 0.5
check "they are drawn unfolded and upright" eventually eval 'shot containers && "$python" "$scripts/../test-support/container_frames.py" check "$work/containers.png"'
xdotool windowfocus --sync "$window"
press q
check "q ends it with status 0" ended_with 0

pictures=$work/pictures
start_viewer
title_says "Quorvane Viewer - 3 loaded, 1 failed" || true
"$build/scripts/close-window" "$window"
check "closing the window ends the viewer with status 0" ended_with 0

checks_summary

# Shell functions that drive the demo's window in an X server; sourced by
# scripts/save-screenshot.sh, app/demo-test.sh and the viewer's test. They
# expect $build, the build folder, and set $demo (the process) and $window
# (its X window).

start_demo() {  # start_demo DIR [STDOUT-FILE STDERR-FILE]: runs the demo in DIR
  # Without files the demo writes to this script's own stdout and stderr:
  # reopening /dev/stdout would truncate a file they were redirected to.
  (
    cd "$1" || exit
    [ $# -eq 1 ] || exec >"$2" 2>"$3"
    exec "$build/app/quorvane-example"
  ) &
  demo=$!
  await_window '^Quorvane Example$' "$demo" "the demo's"
}

# await_window TITLE-REGEX PID WHOSE: sets $window to the window of that
# title within ten seconds, or kills PID and says WHOSE window did not appear.
await_window() {
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "$3 window did not appear" >&2; kill "$2"; return 1; }
  # With no window manager to place it, the window sits at -1,-1 and import
  # would miss its first row and column, off the screen.
  xdotool windowmove --sync "$window" 0 0
}

save_frame() {  # save_frame OUT.png: the window once a frame shows anything but black
  local tries=${frame_tries:-100}
  for _ in $(seq "$tries"); do
    import -window "$window" "$1" && [ "$(convert "$1" -format '%[fx:maxima]' info:)" != 0 ] && return 0
    sleep 0.1
  done
  rm -f "$1"
  echo "window $window stayed black in $tries captures: no frame drawn, no screenshot saved" >&2
  return 1
}

close_demo() {  # closes the window as a user would; sets $status to the demo's exit status
  "$build/scripts/close-window" "$window"
  status=0
  wait "$demo" || status=$?
}

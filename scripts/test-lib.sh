# What the test scripts share, sourced by test.sh, scripts/check-package.sh,
# app/demo-test.sh and examples/viewer/viewer-test.sh (and by run.sh, for its
# X server): the X server, a folder of the script's own, and check, which
# runs, tells and counts each test.

# in_xvfb COMMAND...: COMMAND in an X server of its own. -br: a black root
# window, for a capture that stays black. -noreset: a server that resets when
# its last client leaves refuses the clients that connect meanwhile, such as
# parallel tests, or a program started while a capture's client leaves.
in_xvfb() {
  xvfb-run -a -s "-screen 0 1024x768x24 -br -noreset" "$@"
}

# in_x COMMAND...: COMMAND on the display there is, or in an X server of its own.
in_x() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else in_xvfb "$@"; fi
}

# begin_x_test BUILD-DIR: a test of windows begun, called with the script's
# arguments: the script runs again with them in an X server of its own, where
# its windows are alone, and returns in that run with $build, the build
# folder's absolute path, and $work.
begin_x_test() {
  if [ "${QUORVANE_X_SERVER_OF:-}" != "$0" ]; then
    export QUORVANE_X_SERVER_OF=$0
    in_xvfb "$0" "$@"
    exit
  fi
  build=$(cd "$1" && pwd)
  make_work
}

# make_work: sets $work to a new folder, removed when the script ends.
make_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

passes=0
failures=0
# A file the checks add their figures to, one line each ("0 1" passed, "1 1"
# failed), as the stages of test.sh sum them; there a failed check fails, which
# ends the stage. Without one, a script goes on after a failure and
# checks_summary ends it.
check_counts=${QUORVANE_CHECK_COUNTS:-}

# check DESCRIPTION COMMAND...: one test, COMMAND, told as "ok: DESCRIPTION"
# or "FAILED: DESCRIPTION" and counted.
check() {
  local failed=0
  if "${@:2}"; then echo "ok: $1"; passes=$((passes + 1)); else echo "FAILED: $1"; failures=$((failures + 1)); failed=1; fi
  [ -z "$check_counts" ] || { echo "$failed 1" >> "$check_counts"; return "$failed"; }
}

# checks_summary: the checks' figures; fails if any check failed.
checks_summary() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on
# any failure. Without a display the tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test
jobs=$(nproc)

in_x() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1024x768x24" "$@"; fi
}

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
in_x ctest --test-dir build --output-on-failure -j"$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
# Mesa unloads its driver when GLUT closes the display at exit, before the
# leak check, which could then not name the driver's frames; preloaded, the
# driver stays, and the suppressions name it. The preload comes before the
# sanitizer runtime, which is told not to mind.
driver=$(pkg-config --variable=dridriverdir dri || true)/swrast_dri.so
[ -f "$driver" ] || driver=
sanitizer_env=(
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1:verify_asan_link_order=0
  LSAN_OPTIONS=suppressions=$PWD/tools/mesa-leaks.supp:print_suppressions=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  LD_PRELOAD=$driver
)
in_x env "${sanitizer_env[@]}" ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

echo "== Fuzzing (libFuzzer, bounded runs of each target at once)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure -j4 -L fuzz
grep -h -e " Test: fuzz_" -e "stat::number_of_executed_units" build-fuzz/Testing/Temporary/LastTest.log || true

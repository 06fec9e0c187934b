#!/usr/bin/env bash
# usage: ./test.sh [STAGE...]
# Installs what is missing, builds, and runs every test stage, or only the
# stages named (./test.sh release threads), each through its preset in
# CMakePresets.json where it has one; ends with a summary of the stages and
# exits non-zero on any failure. Without a display the GL tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
stages=$(sed -n 's/^stage ".*" //p' "$(basename "$0")" | tr _ -)
for name in "$@"; do
  grep -qx -- "$name" <<< "$stages" || { echo "usage: $0 [STAGE...]; the stages:" $stages >&2; exit 2; }
done
requested=("$@")
scripts/install-deps.sh test
jobs=$(nproc)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# Pillow lives with Debian's own Python, which may not be the first on PATH;
# the presets name it, and another is named only where it is missing.
python=/usr/bin/python3
configure=()
[ -x "$python" ] || { python=$(command -v python3); configure=(-DPython3_EXECUTABLE="$python"); }

# in_x and check; each check's figures go to the stage's.
source scripts/test-lib.sh
check_counts=$results/counts

# counted_ctest CTEST-ARGS...: runs CTest and adds its figures to the stage's.
counted_ctest() {
  local log=$results/ctest.log
  local status=0
  "${run_with[@]}" ctest "$@" 2>&1 | tee "$log" || status=$?
  sed -n 's/.* \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$log" >> "$results/counts"
  return "$status"
}
run_with=()

# configured_and_built PRESET [CONFIGURE-ARG...]: the preset's configure and build.
configured_and_built() {
  cmake --preset "$1" "${configure[@]}" "${@:2}"
  cmake --build --preset "$1" -j"$jobs"
}

# release_built [TARGET...]: the release build brought up to date (all of
# it, or the targets), for the stages that use it, so that they can run
# alone; it is configured only when it is not yet.
release_built() {
  [ -f build/CMakeCache.txt ] || cmake --preset release "${configure[@]}"
  cmake --build --preset release -j"$jobs" ${1:+--target "$@"}
}

stage_names=()
stage_lines=()
all_passed=0
all_failed=0
# stage TITLE FUNCTION: runs the function in a subshell that stops at its
# first failure, and records its tests, result and time; when stages are
# named on the command line, only if FUNCTION is one of them (with - for _).
stage() {
  [ ${#requested[@]} -eq 0 ] || grep -qx -- "${2//_/-}" < <(printf '%s\n' "${requested[@]}") || return 0
  echo
  echo "== $1"
  : > "$results/counts"
  local start=$SECONDS status
  set +e
  (set -e; "$2")
  status=$?
  set -e
  local failed=0 total=0 f t
  while read -r f t; do failed=$((failed + f)); total=$((total + t)); done < "$results/counts"
  # A stage that failed outside its tests (a build, say) counts as one failure.
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; total=$((total + 1)); fi
  all_passed=$((all_passed + total - failed))
  all_failed=$((all_failed + failed))
  local result=passed
  [ "$status" -eq 0 ] || result=FAILED
  stage_lines+=("$(printf '%-50s %5s tests %5ss  %s' "$1" "$total" $((SECONDS - start)) "$result")")
}

# Every C++ file as clang-format 14 lays it out, so that a change shows only what it changes.
format() {
  check "every C++ file as clang-format 14 lays it out" unformatted_files_none
}

unformatted_files_none() {
  local file status=0
  while IFS= read -r file; do
    clang-format-14 --dry-run --Werror "$file" 2>/dev/null || { echo "not formatted: $file"; status=1; }
  done < <(git ls-files '*.cpp' '*.h')
  return "$status"
}

release() {
  configured_and_built release
  run_with=(in_x)
  counted_ctest --preset release -j"$jobs"
}

# A preset can set a variable but not unset one.
no_display() {
  release_built
  run_with=(env -u DISPLAY)
  counted_ctest --preset no-display -j"$jobs"
}

sanitize() {
  configured_and_built sanitize
  # Mesa unloads its driver when GLUT closes the display at exit, before the
  # leak check, which could then not name the driver's frames; preloaded, the
  # driver stays, and the suppressions name it. The preload comes before the
  # sanitizer runtime, which the preset's options tell not to mind.
  local driver
  driver=$(pkg-config --variable=dridriverdir dri || true)/swrast_dri.so
  [ -f "$driver" ] || driver=
  run_with=(in_x env LD_PRELOAD="$driver")
  counted_ctest --preset sanitize -j"$jobs"
}

# Only the readers' thread test, on the conformance files and the fuzz
# corpora, and the background loader's tests in surfaceless EGL contexts;
# only what they run is built. Pictures are capped as in the
# fuzz build, where the corpora grew: ThreadSanitizer writes every byte
# calloc hands out, and eight zeroed pictures of a short input's claim at
# once would take gigabytes.
threads() {
  configured_and_built threads
  run_with=()
  counted_ctest --preset threads
}

# The fuzz targets each on a core of their own, as many at once as there
# are cores, sharing a minute of every core they would have all at once;
# so the stage lasts about as long on 2 cores as on 15. QUORVANE_FUZZ_SECONDS
# in the environment sets another time, for a short run by hand.
fuzz() {
  cmake --preset fuzz "${configure[@]}"
  local targets slots=$jobs
  targets=$(ctest --preset fuzz -N | sed -n 's/^Total Tests: //p')
  [ "$slots" -le "$targets" ] || slots=$targets
  cmake --preset fuzz "${configure[@]}" -DQUORVANE_FUZZ_SECONDS="${QUORVANE_FUZZ_SECONDS:-$((60 * slots / targets))}"
  cmake --build --preset fuzz -j"$jobs"
  run_with=()
  local status=0
  counted_ctest --preset fuzz -j"$slots" || status=$?
  check "every fuzz target at its goal of executions a second" \
    fuzz_figures build-fuzz/Testing/Temporary/LastTest.log || status=$?
  return "$status"
}

# fuzz_figures CTEST-LOG: each fuzz target's executions, their rate beside
# its goal, and its final coverage; fails when a target is under its goal or
# told no rate. The goals on 15 cores or more: a reader 20,000, a
# differential or the options target 5,000 (the containers' targets among
# the differential ones: each input is read from memory and again in place
# from a file, and the two compared), the block compressor 100, a
# fifth to a half of what each ran at on 13 cores of a 15-core machine
# busy with other work (readers 57,000 and more, differential targets
# 14,000-34,000, the options target 8,500-19,000, the block compressor,
# which checks every level between fast and best on several threads too,
# 237). Fewer cores are a developer's shared machine, perhaps loaded:
# a quarter of those goals, which a 2-core machine with half of each core
# taken by other work still meets some four times over.
fuzz_figures() {
  local share=1
  [ "$jobs" -ge 15 ] || share=4
  awk -v share="$share" '
    function goal(target) {
      if (target == "block_compression") return 100 / share
      if (target == "options" || target ~ /^(differential_|container)/) return 5000 / share
      return 20000 / share
    }
    /^[0-9]+\/[0-9]+ Testing: fuzz_/ { name = substr($3, 6) }
    name && /^stat::number_of_executed_units:/ { runs[name] = $2 }
    name && /^stat::average_exec_per_sec:/ { rate[name] = $2 }
    name && /DONE +cov: / { match($0, /cov: [0-9]+ ft: [0-9]+/); cov[name] = substr($0, RSTART, RLENGTH) }
    /^Test (Passed|Failed)/ { if (name) order[++n] = name; name = "" }
    END {
      printf "%-17s %11s %8s %-22s %s\n", "fuzz target", "executions", "exec/s", "  goal", "final coverage"
      for (i = 1; i <= n; ++i) {
        t = order[i]
        met = t in rate && rate[t] >= goal(t)
        if (!met) under = 1
        printf "%-17s %11s %8s %6d/s %-14s %s\n", t, runs[t], rate[t], goal(t), met ? "met" : "UNDER", cov[t]
      }
      exit under || n == 0
    }' "$1"
}

# Never fails on the figures, only when the report cannot be made.
coverage() {
  check "line and branch coverage of image/" scripts/measure-coverage.sh build-coverage
}

# The libraries as another project meets them: installed and found with
# find_package, and as a subdirectory, under a parent with its own build
# type and warnings.
consumer() {
  local prefix=$results/prefix parent=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
  configured_and_built install
  cmake --install build-install --prefix "$prefix"
  check "installed headers, libraries, package files, tools, texture and docs" \
    test -f "$prefix/include/quorvane/ImageReader.h" -a -f "$prefix/include/quorvane/TextureManager.h" \
         -a -f "$prefix/include/quorvane/Export.h" -a -f "$prefix/lib/cmake/Quorvane/QuorvaneConfigVersion.cmake" \
         -a -f "$prefix/lib/pkgconfig/quorvane-image.pc" -a -f "$prefix/lib/pkgconfig/quorvane-texture.pc" \
         -a -x "$prefix/bin/image-info" -a -x "$prefix/bin/quorvane-example" -a -f "$prefix/share/quorvane/texture.bmp" \
         -a -f "$prefix/share/doc/quorvane/LICENSE" -a -f "$prefix/share/doc/quorvane/README.md"
  cmake -S examples -B build-consumer-installed -DCMAKE_PREFIX_PATH="$prefix" "${parent[@]}"
  cmake --build build-consumer-installed -j"$jobs"
  cmake -S examples -B build-consumer-subdirectory -DQUORVANE_SOURCE_DIR="$PWD" "${parent[@]}"
  cmake --build build-consumer-subdirectory -j"$jobs"
  local expected="assets/texture.bmp: 256 x 256, 3 bytes per pixel" way
  for way in installed subdirectory; do
    check "consumer built $way reads assets/texture.bmp" \
      test "$(build-consumer-$way/image-size assets/texture.bmp)" = "$expected"
  done
  check "a subproject builds no tests" test ! -e build-consumer-subdirectory/quorvane/image/image_tests
}

# The Debian package as another project meets it: scripts/check-package.sh,
# its checks counted as the stage's.
packaging() {
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs QUORVANE_CHECK_COUNTS=$check_counts scripts/check-package.sh "${configure[@]}"
}

# cross PRESET TRIPLET [CONFIGURE-ARG...]: the readers, image-info and the
# reader tests built with cmake/toolchains/TRIPLET.cmake and run through
# its emulator, at build time and at test time; then that image-info must
# decode the conformance corpus, which its own conformance test wrote, and
# the fuzz corpora as the native one in build/ does.
cross() {
  local dir=build-$2
  release_built image-info fuzz_seeds
  configured_and_built "$1" "${@:3}"
  run_with=()
  counted_ctest --preset "$1" -j"$jobs"
  emulated_checks "$dir"
  check "image-info for $2 decodes the corpora as the native one" \
    "$python" tests/compare-decoders.py "$PWD/build/tools/image-info" "$(cat "$dir/tools/image-info-command")" \
      "$dir/tests/conformance" fuzz/regressions build/fuzz/seeds
}

# emulated_checks DIR: that the cross build in DIR runs every program it
# builds through its emulator: each test, and the seed writer, which runs
# at build time and which a kernel that cannot run it would refuse.
emulated_checks() {
  local writer=$1/fuzz/make_fuzz_seeds command status=0
  [ -f "$writer" ] || writer=$writer.exe
  read -ra command < "$1/tools/image-info-command"
  if [ "${#command[@]}" -eq 1 ]; then
    echo "skipped, as $1 runs its programs directly: the checks of its emulator"
    return 0
  fi
  check "every test of $1 runs its programs through ${command[0]}" "$python" tests/emulated-commands.py "$1"
  # 126: the shell could not execute it; 159: SIGSYS, as under test-support/without-ia32.py.
  "$writer" "$results/seeds" 2> /dev/null || status=$?
  if [ "$status" -eq 126 ] || [ "$status" -eq 159 ]; then
    check "the seed writer, which this kernel cannot run, wrote the seeds at build time through ${command[0]}" \
      test -f "$1/fuzz/seeds/written"
  else
    echo "skipped, as this kernel runs $writer itself: the check that the build ran it through ${command[0]}"
  fi
}

big_endian() {
  cross big-endian s390x-linux-gnu
}

# QUORVANE_I686_EMULATE=ON in the environment runs the programs under
# qemu-i386 even where the kernel runs them, OFF never. Where neither is
# set and the kernel ran them, the stage runs once more as on a kernel
# without IA32 emulation, whose every 32-bit system call
# test-support/without-ia32.py makes fatal: there the build must find that
# it needs qemu-i386, and a program run other than through it fails.
i686() {
  local command log=$results/without-ia32.log status=0
  cross i686 i686-linux-gnu -DQUORVANE_I686_EMULATE="${QUORVANE_I686_EMULATE:-AUTO}"
  read -ra command < build-i686-linux-gnu/tools/image-info-command
  [ -z "${QUORVANE_I686_EMULATE:-}" ] && [ "${#command[@]}" -eq 1 ] || return 0
  if ! test-support/without-ia32.py true; then
    echo "skipped, as no kernel without IA32 emulation can be played here: the stage under qemu-i386"
    return 0
  fi
  echo
  echo "== 32 bits: i686 again, as on a kernel without IA32 emulation (test-support/without-ia32.py)"
  test-support/without-ia32.py ./test.sh i686 2>&1 | tee "$log" || status=$?
  sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\2 \1/p' "$log" | awk '{ print $1, $1 + $2 }' >> "$results/counts"
  return "$status"
}

windows() {
  # As the windows preset sets them, for the prefix and the server made here.
  export WINEPREFIX=$PWD/build-x86_64-w64-mingw32/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # One server for all the stage's programs rather than one each.
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k' EXIT
  /usr/lib/wine/wine64 wineboot --init
  cross windows x86_64-w64-mingw32
}

stage "Format: clang-format 14 on every C++ file" format
stage "Release build and tests" release
stage "The same tests without a display, GL left out" no_display
stage "AddressSanitizer and UndefinedBehaviorSanitizer" sanitize
stage "ThreadSanitizer: readers on 8 threads, background loader" threads
stage "Fuzzing (libFuzzer, each target for a while)" fuzz
stage "Coverage of image/ (tests, sweep, fuzz corpora)" coverage
stage "Installed and consumed by another project" consumer
stage "Big-endian: s390x under qemu-user" big_endian
stage "32 bits: i686" i686
stage "Windows: x86-64 MinGW-w64 under Wine" windows
stage "Packaged as a .deb and consumed from it" packaging

echo
echo "== Summary"
printf '%s\n' "${stage_lines[@]}"
echo "$all_passed passed, $all_failed failed"
[ "$all_failed" -eq 0 ]

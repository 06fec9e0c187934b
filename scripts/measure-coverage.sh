#!/usr/bin/env bash
# usage: scripts/measure-coverage.sh [BUILD-DIR]
# Line and branch coverage of the readers' library (image/, its tests left
# out) from the unit tests, the byte sweep, and the fuzz seeds and
# regressions replayed: clang's source-based coverage, in a build of its
# own with the coverage preset (build-coverage by default). Prints a table
# per file, every line that no run reached and every condition with a
# direction that no run took.
set -euo pipefail
if [ $# -gt 1 ]; then
  echo "usage: $0 [BUILD-DIR]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source_dir/build-coverage}")
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

# The profile tools must be those of the compiler's version.
version=$(clang -dumpversion | cut -d. -f1)
llvm_tool() {
  command -v "$1-$version" || command -v "$1" ||
    { echo "$1 not found: install llvm-$version" >&2; return 1; }
}
profdata=$(llvm_tool llvm-profdata)
llvm_cov=$(llvm_tool llvm-cov)

cmake -S "$source_dir" -B "$build" --preset coverage
# The replayers are those CTest runs on the readers' corpora.
mapfile -t targets < <(ctest --test-dir "$build" -N -L reader_corpora | sed -n 's/^ *Test *#[0-9]*: fuzz_replay_//p')
cmake --build "$build" -j"$jobs" --target image_tests image_sweep_tests fuzz_seeds "${targets[@]/#/replay_}"

profiles=$build/coverage-profiles
rm -rf "$profiles"
mkdir -p "$profiles"
# One profile per process: the sweep decodes in child processes.
export LLVM_PROFILE_FILE=$profiles/%p.profraw
run() {
  local log=$build/coverage-run.log
  "$@" > "$log" 2>&1 || { cat "$log"; echo "failed: $*" >&2; return 1; }
}
run "$build/image/image_tests"
run "$build/image/image_sweep_tests"
objects=("$build/image/image_tests" -object "$build/image/image_sweep_tests")
for target in "${targets[@]}"; do
  # A differential target's inputs are its format's, the options target's
  # the choice target's.
  corpus=${target#differential_}
  [ "$target" != options ] || corpus=choice
  corpora=("$build/fuzz/seeds/$corpus")
  [ -d "$source_dir/fuzz/regressions/$corpus" ] && corpora+=("$source_dir/fuzz/regressions/$corpus")
  run "$build/fuzz/replay_$target" "${corpora[@]}"
  objects+=(-object "$build/fuzz/replay_$target")
done

"$profdata" merge -sparse "$profiles"/*.profraw -o "$build/coverage.profdata"
# llvm-cov warns of the test and fuzz headers' inline functions that some
# executables never use; those are outside the report, so its messages are
# shown only when it fails.
"$llvm_cov" export "${objects[@]}" -instr-profile="$build/coverage.profdata" \
  -ignore-filename-regex='_test\.cpp$|/DecodeForTest\.h$' "$source_dir/image" \
  > "$build/coverage.json" 2> "$build/llvm-cov.log" || { cat "$build/llvm-cov.log"; exit 1; }
echo
python3 "$source_dir/scripts/report-coverage.py" "$build/coverage.json" "$source_dir"

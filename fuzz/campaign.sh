#!/usr/bin/env bash
# usage: fuzz/campaign.sh [-w WORKERS] SECONDS [BUILD-DIR]
# A long fuzzing run: every target at once for SECONDS, WORKERS processes
# of it (default 1) sharing its corpus, each target growing a
# corpus kept in BUILD-DIR/campaign/TARGET (outside git, so that a later
# campaign goes on from it) from the seeds and the regression corpus. Then
# what it found that covers more than the seeds and fuzz/regressions is
# merged, minimised, into fuzz/regressions. Findings go to
# BUILD-DIR/campaign/artifacts and fail the run.
set -euo pipefail
usage() { echo "usage: $0 [-w WORKERS] SECONDS [BUILD-DIR]" >&2; exit 2; }
workers=1
if [ "${1:-}" = -w ]; then
  [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
  workers=$2
  shift 2
fi
if [ $# -lt 1 ] || [ $# -gt 2 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then usage; fi
seconds=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${2:-$source_dir/build-fuzz}")
# A differential target's inputs are its format's, kept with its reader's;
# the options target's are the choice target's; the block compressor's have
# no seeds.
corpus_of() {
  case $1 in
    options) echo choice ;;
    block_compression) echo block-compression ;;
    *) echo "${1#differential_}" ;;
  esac
}
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON
# The targets are those the build runs in CTest.
mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: fuzz_//p')
cmake --build "$build" -j"$jobs" --target fuzz_seeds "${targets[@]/#/fuzz_}"

campaign=$build/campaign
artifacts=$campaign/artifacts
mkdir -p "$artifacts" "$campaign/logs"
# Findings of an earlier campaign were reported by it.
rm -f "$artifacts"/*

# The readers' messages go to standard output, which is closed.
options=(-rss_limit_mb=2048 -max_len=8192 -close_fd_mask=1 -entropic_scale_per_exec_time=1)
# Seconds an input may take, as CTest gives them: a picture's blocks take longer than a decode.
timeout_of() { [ "$1" = block_compression ] && echo 10 || echo 2; }
echo "Fuzzing ${targets[*]} for $seconds s each, at once, $workers process(es) each; logs in $campaign/logs"
rm -f "$campaign"/logs/*.log
pids=()
names=()
for target in "${targets[@]}"; do
  kind=$(corpus_of "$target")
  corpora=("$campaign/$target")
  for corpus in "$build/fuzz/seeds/$kind" "$source_dir/fuzz/regressions/$kind"; do
    [ -d "$corpus" ] && corpora+=("$corpus")
  done
  mkdir -p "$campaign/$target"
  # Workers of one target write what they add to its corpus and read in
  # what the others added (libFuzzer's -reload).
  for worker in $(seq "$workers"); do
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$(timeout_of "$target")" \
      "${options[@]}" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "${corpora[@]}" \
      > "$campaign/logs/$target-$worker.log" 2>&1 &
    pids+=($!)
    names+=("$target-$worker")
  done
done
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done

# total NAME TARGET: one of libFuzzer's final figures, summed over the
# target's workers.
total() {
  cat "$campaign/logs/$2"-[0-9]*.log | sed -n "s/^stat::$1: *//p" | awk '{ n += $1 } END { print n }'
}
# coverage PATTERN TARGET: "cov (ft)" of the last status line that matches,
# the highest of the target's workers.
coverage() {
  for log in "$campaign/logs/$2"-[0-9]*.log; do
    grep -E "$1" "$log" | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | tail -n 1
  done | sort -n -k1,1 -k2,2 | tail -n 1 | awk '{ print $1 " (" $2 ")" }'
}

# The merge keeps, of the campaign's corpus, what covers more than the seeds
# and the regressions together; the seeds themselves are written by every
# build and stay out of git.
printf '\n%-17s %12s %8s %14s %14s %6s\n' target executions exec/s "cov before" "cov after" added
printf '%-17s %12s %8s %14s %14s %6s\n' "" "" "" "(ft)" "(ft)" ""
for target in "${targets[@]}"; do
  kind=$(corpus_of "$target")
  regressions=$source_dir/fuzz/regressions/$kind
  # libFuzzer reads the first corpus recursively and writes what it adds
  # at its top.
  merged=$campaign/merge-$target
  rm -rf "$merged"
  mkdir -p "$merged/seeds" "$merged/regressions" "$regressions"
  [ -d "$build/fuzz/seeds/$kind" ] && cp -r "$build/fuzz/seeds/$kind"/. "$merged/seeds"
  cp -r "$regressions"/. "$merged/regressions"
  "$build/fuzz/fuzz_$target" -merge=1 -timeout="$(timeout_of "$target")" "${options[@]}" \
    "$merged" "$campaign/$target" \
    > "$campaign/logs/$target-merge.txt" 2>&1
  added=$(find "$merged" -maxdepth 1 -type f | wc -l)
  find "$merged" -maxdepth 1 -type f -exec mv -t "$regressions" {} +
  rm -rf "$merged"
  printf '%-17s %12s %8s %14s %14s %6s\n' "$target" "$(total number_of_executed_units "$target")" \
    "$(total average_exec_per_sec "$target")" "$(coverage INITED "$target")" "$(coverage 'cov: ' "$target")" "$added"
done

findings=$(ls "$artifacts")
if [ -n "$findings" ] || [ ${#failed[@]} -gt 0 ]; then
  echo
  [ ${#failed[@]} -eq 0 ] || echo "FAILED: ${failed[*]} (see $campaign/logs)"
  for finding in $findings; do echo "finding: $artifacts/$finding"; done
  exit 1
fi
echo
echo "No findings."

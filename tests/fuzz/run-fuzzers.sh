#!/usr/bin/env bash
# Runs each fuzzer of a FRAMESIFT_FUZZ build tree for a bounded time, seeded with
# the test fixtures. An input that makes a fuzzer fail is left in
# BUILD/fuzz-artifacts/<target>/; copy it to tests/fuzz/regressions/<target>/
# so that the normal suite replays it from then on.
#   run-fuzzers.sh BUILD MEDIA_DIR [SECONDS_EACH]
set -uo pipefail
build=$(readlink -f "${1:?usage: run-fuzzers.sh BUILD MEDIA_DIR [SECONDS]}")
media=${2:?usage: run-fuzzers.sh BUILD MEDIA_DIR [SECONDS]}
seconds=${3:-60}
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
root=$(dirname "$(dirname "$here")")

# Working corpora grow as the fuzzers find new paths; they start from the saved
# inputs and the fixtures each time, so that every run is the same.
seed() {
  local target=$1; shift
  local corpus=$build/fuzz-corpus/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  for src in "$here/seeds/$target" "$here/regressions/$target" "$@"; do
    if [ -d "$src" ]; then
      find "$src" -maxdepth 1 -type f ! -name README ! -name '*.framemd5' ! -name '*.rgb' -size -"$max_len"c \
        -exec cp -t "$corpus" {} +
    elif [ -f "$src" ]; then
      cp "$src" "$corpus"/
    fi
  done
}

failed=0
run() {
  local target=$1
  local artifacts=$build/fuzz-artifacts/$target/
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  echo "--- fuzz_$target, $seconds s"
  local log=$build/fuzz-$target.log
  # -timeout: one input taking longer is a hang; -rss_limit_mb: it must not take
  # all memory. Each run is bounded by -max_total_time.
  if "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$build/fuzz-corpus/$target" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
  else
    failed=1
    tail -n 60 "$log"
    echo "fuzz_$target failed; its input is in $artifacts (full log: $log)"
  fi
}

# The video fixtures are a few kilobytes to a few hundred; larger inputs make each
# run slow without reaching code that smaller ones do not.
max_len=131072
seed video "$media"
run video
# The frame table readers see the same fixtures, from their MP4 and Matroska ones.
seed quick_table $(find "$media" -maxdepth 1 -type f \( -name '*.mp4' -o -name '*.mov' -o -name '*.mkv' -o -name '*.webm' \))
run quick_table
max_len=65536
seed skin "$root/skin/zel.skn"
run skin
seed store
run store
exit $failed

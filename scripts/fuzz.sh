#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS: runs every fuzz target of the build for SECONDS,
# starting from its seed corpus in fuzz/corpus/<target> when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; secs=$2
[ -f "$dir/fuzzers.txt" ] || { echo "no fuzz targets"; exit 0; }
while read -r name; do
  [ -n "$name" ] || continue
  exe=$(find "$dir" -type f -name "$name" -perm -u+x | head -n1)
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "-- $name for ${secs}s"
  "$exe" -max_total_time="$secs" -print_final_stats=0 "$work" "${seeds[@]}" >"$work.log" 2>&1 \
    || { tail -n 40 "$work.log"; rm -rf "$work" "$work.log"; exit 1; }
  tail -n 1 "$work.log"
  rm -rf "$work" "$work.log"
done <"$dir/fuzzers.txt"

#!/usr/bin/env bash
# build.sh DIR [--target T] [cmake options...]: configures the build tree and
# builds it, or only its target T. A tree configured before with other
# options is configured afresh with these, so that a local run and CI build
# the same thing from the same command.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
target=()
if [ "${1:-}" = "--target" ]; then target=(--target "$2"); shift 2; fi
stamp="$dir/.build-options"
wanted=$(printf '%s\n' "$@")
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  fresh=()
  [ -f "$dir/CMakeCache.txt" ] && fresh=(--fresh)
  cmake "${fresh[@]}" -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  printf '%s' "$wanted" > "$stamp"
fi
cmake --build "$dir" "${target[@]}"

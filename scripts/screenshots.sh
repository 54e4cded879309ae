#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: takes the dialogs' pictures again (the GUI tests
# write them into BUILD_DIR/screenshots, never into the source tree) and
# copies those the documentation shows into docs/screenshots, for a person to
# look at and commit.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/build.ninja" ] || { echo "screenshots.sh: build $build first (scripts/build.sh $build)" >&2; exit 2; }
cmake --build "$build" --target test_gui
rm -rf "$build/screenshots"
# From the test's own directory, as ctest runs it: some cases leave files in
# the directory they run in.
(cd "$build/tests/gui" && QT_QPA_PLATFORM=offscreen ./test_gui --gtest_brief=1)
for shot in "$build"/screenshots/*.png; do
  name=$(basename "$shot")
  # Only the pictures the documentation already has; a new one is added by hand.
  if [ -e "docs/screenshots/$name" ]; then
    cp "$shot" "docs/screenshots/$name"
  else
    echo "screenshots.sh: new picture $shot (copy it into docs/screenshots to show it)"
  fi
done
git status --short docs/screenshots

#!/usr/bin/env bash
# The whole test run: dependencies, a plain build with its tests, the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, and every fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
# Each stage says when it starts, counted from the start of the run.
stage() { printf '== [%dm%02ds] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }
export CTEST_OUTPUT_ON_FAILURE=1
# Network tests make namespaces of their own; they need root (or sudo).
[ "$(id -u)" -eq 0 ] || echo "note: not root: the network tests will be skipped" >&2

# Line tables only (-g1): every report and backtrace still names file and
# line, and the builds take about a quarter less than with full debug info.
g1=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

stage "format"
# Every C++ file as .clang-format has it: a change that is not formatted
# fails here, in seconds, rather than in a later review.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

stage "plain build"
# Without link-time optimisation: the same code, linked in a fifth less
# time; the package (built with it) has a whole upgrade of its own in
# e2e_install.
./scripts/build.sh build -DLANFLASH_LTO=OFF "${g1[@]}"
ctest --test-dir build -j"$jobs" --timeout 300 -LE 'e2e|slow|net'

stage "network tests and whole upgrades against the simulated device (beside the stages below)"
# The network tests wait on real peers, one binary at a time, and each whole
# upgrade (and each real-time whole run of the terminal, label slow) has
# namespaces of its own and mostly waits for the device's reboot: beside the
# sanitizer builds they cost about their longest case. Their output comes at
# the end.
net_log=$(mktemp)
e2e_log=$(mktemp)
# Each in a process group of its own: a run that ends early ends every
# test program and simulated device under them, not only ctest.
setsid ctest --test-dir build -j"$jobs" --timeout 300 -L net -LE 'e2e|slow' > "$net_log" 2>&1 &
net_pid=$!
setsid ctest --test-dir build -j8 -L 'e2e|slow' > "$e2e_log" 2>&1 &
e2e_pid=$!
trap 'kill -- -"$net_pid" -"$e2e_pid" 2>/dev/null || true; rm -f "$net_log" "$e2e_log"' EXIT

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
./scripts/build.sh build-asan -DLANFLASH_SANITIZE=ON -DLANFLASH_BENCH=OFF "${g1[@]}"
# The plain network tests first: the same tests must not share fixed ports.
net_rc=0
wait "$net_pid" || net_rc=$?
stage "network tests of the plain build: results"
cat "$net_log"
[ "$net_rc" -eq 0 ] || { echo "network tests failed" >&2; exit "$net_rc"; }
# Twice as many at once as there are cores: these tests mostly wait on peers
# and timers (measured: 140 CPU-s in 250 s at four at once, 300 s at two).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j$((jobs * 2)) --timeout 600 -LE slow

stage "ThreadSanitizer (the threaded tests without the network)"
./scripts/build.sh build-tsan --target threaded_tests -DLANFLASH_TSAN=ON -DLANFLASH_GUI=OFF -DLANFLASH_BENCH=OFF "${g1[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j"$jobs" -L threads -LE net --timeout 600

stage "fuzz targets"
CC=clang CXX=clang++ ./scripts/build.sh build-fuzz --target fuzzers -DLANFLASH_FUZZ=ON "${g1[@]}"
./scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-5}"
stage "whole upgrades against the simulated device: results"
e2e_rc=0
wait "$e2e_pid" || e2e_rc=$?
cat "$e2e_log"
[ "$e2e_rc" -eq 0 ] || { echo "whole upgrades failed" >&2; exit "$e2e_rc"; }
stage "all tests passed"

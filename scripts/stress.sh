#!/usr/bin/env bash
# The reliability stress run for 60 s in a tree with AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer (the same configuration as
# the sanitizer tree of scripts/test-all.sh, so CI can share it). Sixteen
# graphs, the audio thread at full speed, property edits, Start/Stop cycles,
# drags and dialog resizes; a watchdog ends a hang, LeakSanitizer checks at
# exit, the test checks the resident memory. Prints the run's figures.
#
#   scripts/stress.sh [build-dir]      (default: build-asan)
#
# Environment: TAVMIR_STRESS_SECONDS (60), STRESS_JOBS (build jobs, nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-asan}
jobs=${STRESS_JOBS:-$(nproc)}
export TAVMIR_STRESS_SECONDS=${TAVMIR_STRESS_SECONDS:-60}

echo "=== $build: configure"
cmake -S . -B "$build" -G Ninja -DTAVMIR_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVMIR_SANITIZE=address,undefined -DTAVMIR_BUILD_BENCH=OFF >/dev/null
echo "=== $build: build"
cmake --build "$build" -j "$jobs" --target reliability_stress

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
echo "=== $build: stress for $TAVMIR_STRESS_SECONDS s"
cd "$build"
ctest -R '^Stress\.' -V --timeout $(( ${TAVMIR_STRESS_SECONDS%.*} * 3 + 300 ))

#!/usr/bin/env bash
# ThreadSanitizer run of the threaded tests (CTest label "threaded": plot
# threads painting while the audio thread hands over histories, the host
# program's gate around property changes, widget and dialog messages, the
# reliability stress and load cycles). Configures its own tree, builds only
# the executables that carry the label, and runs them; the first race report
# ends its test (halt_on_error). Reports inside Mesa, EGL and fontconfig are
# suppressed (tests/tsan.supp); our own code never is.
#
#   scripts/tsan.sh [build-dir]        (default: build-tsan)
#
# Environment: TSAN_JOBS (build jobs, nproc), TSAN_CTEST_JOBS (tests run at
# once, half of nproc), TSAN_OPTIONS (added after ours), ctest arguments in
# TSAN_CTEST_ARGS (e.g. "-R Stress").
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-tsan}
jobs=${TSAN_JOBS:-$(nproc)}
ctest_jobs=${TSAN_CTEST_JOBS:-$(( ($(nproc) + 1) / 2 ))}

echo "=== $build: configure"
cmake -S . -B "$build" -G Ninja -DTAVMIR_WARNINGS_AS_ERRORS=ON \
  -DTAVMIR_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVMIR_BUILD_BENCH=OFF >/dev/null
echo "=== $build: build the threaded tests"
cmake --build "$build" -j "$jobs" --target tavmir_tests_threaded

# The stress run gets half a minute here: the race detector slows every
# thread down, and 10 s see only a few edits.
export TAVMIR_STRESS_SECONDS=${TAVMIR_STRESS_SECONDS:-30}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
echo "=== $build: ctest -L threaded (TSAN_OPTIONS=$TSAN_OPTIONS)"
cd "$build"
# Without address-space randomisation: this race detector's fixed memory
# layout does not cover every place a kernel with wide mmap randomisation
# may put a mapping, and it then fails to map its shadow ("ThreadSanitizer
# failed to allocate ... (errno: 12)") in a test that did nothing wrong.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
# shellcheck disable=SC2086
"${norandom[@]}" ctest -L threaded --output-on-failure -j "$ctest_jobs" --timeout 1200 ${TSAN_CTEST_ARGS:-}
echo "=== no race reported"

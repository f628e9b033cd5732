#!/usr/bin/env bash
# The reliability stress run for 60 s in a tree with AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer (the same configuration as
# the sanitizer tree of scripts/test-all.sh, so CI can share it). Sixteen
# graphs, the audio thread at full speed, property edits, Start/Stop cycles,
# drags and dialog resizes; a watchdog ends a hang, LeakSanitizer checks at
# exit, the test checks the resident memory. Prints the run's figures.
# Then the shutdown load: rounds of many tavmir-host runs at once (sixteen
# graphs, --fast), each of which must end cleanly; plot threads ending while
# the process exits is where a shutdown race shows.
#
#   scripts/stress.sh [build-dir]      (default: build-asan)
#
# Environment: TAVMIR_STRESS_SECONDS (60), STRESS_JOBS (build jobs, nproc),
# TAVMIR_SHUTDOWN_HOSTS (hosts at once, 20), TAVMIR_SHUTDOWN_ROUNDS (5); each
# host run is ended after 180 s.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${1:-build-asan}
jobs=${STRESS_JOBS:-$(nproc)}
export TAVMIR_STRESS_SECONDS=${TAVMIR_STRESS_SECONDS:-60}

echo "=== $build: configure"
cmake -S . -B "$build" -G Ninja -DTAVMIR_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVMIR_SANITIZE=address,undefined -DTAVMIR_BUILD_BENCH=OFF >/dev/null
echo "=== $build: build"
cmake --build "$build" -j "$jobs" --target reliability_stress tavmir-host Tavmir3D

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
echo "=== $build: stress for $TAVMIR_STRESS_SECONDS s"
cd "$build"
ctest -R '^Stress\.' -V --timeout $(( ${TAVMIR_STRESS_SECONDS%.*} * 3 + 300 ))

# The hosts run with the sanitizer options of the host program's tests: the
# leak check skips what the system's libraries keep (tests/lsan.supp) and
# glibc's per-thread dlerror text, and ASan leaves __tls_get_addr alone (it
# crashes the leak check at exit now and then otherwise).
supp=$PWD/test-output/shutdown-lsan.supp
mkdir -p test-output
{ cat "$root/tests/lsan.supp"; echo "leak:_dlerror_run"; } >"$supp"
export LSAN_OPTIONS="print_suppressions=0:suppressions=$supp"
export ASAN_OPTIONS="$ASAN_OPTIONS intercept_tls_get_addr=0"

hosts=${TAVMIR_SHUTDOWN_HOSTS:-20}
rounds=${TAVMIR_SHUTDOWN_ROUNDS:-5}
echo "=== $build: shutdown load, $rounds rounds of $hosts hosts at once"
load=test-output/shutdown-load
rm -rf "$load" && mkdir -p "$load"
# One second of stereo 16-bit noise at 44100 Hz.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
data=176400
{
  printf "RIFF$(le32 $((36 + data)))WAVEfmt $(le32 16)$(le16 1)$(le16 2)$(le32 44100)$(le32 176400)$(le16 4)$(le16 16)data$(le32 $data)"
  head -c $data /dev/urandom
} >"$load/noise.wav"
failed=0
for round in $(seq 1 "$rounds"); do
  pids=()
  for n in $(seq 1 "$hosts"); do
    timeout 180 ./tavmir-host --headless --fast --set graphs=16 "$load/noise.wav" \
      </dev/null >"$load/$round-$n.out" 2>"$load/$round-$n.err" &
    pids+=($!)
  done
  for n in $(seq 1 "$hosts"); do
    if ! wait "${pids[$((n - 1))]}"; then
      failed=$((failed + 1))
      echo "round $round, host $n failed:"
      head -40 "$load/$round-$n.err"
    fi
  done
done
echo "shutdown load: $((rounds * hosts)) runs, $failed failed"
[ "$failed" -eq 0 ]

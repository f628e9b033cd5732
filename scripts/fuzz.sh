#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in their own clang tree (with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time on a working copy of its seed corpus, so the repository is
# never written. Prints per target the runs and the seconds from libFuzzer's
# closing line; exits non-zero when a target crashes, a check fails or a
# build step fails. Crash inputs are kept in <build>/fuzz-artifacts/<target>/.
#
#   scripts/fuzz.sh [target ...]       (default: every target that is built)
#
# Environment: FUZZ_SECONDS (60), FUZZ_RSS_MB (2048), FUZZ_BUILD_DIR
# (build-fuzz), FUZZ_JOBS (build jobs, nproc).
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
rss_mb=${FUZZ_RSS_MB:-2048}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

all_targets=()
for source in tests/fuzz/fuzz_*.cpp; do
  all_targets+=("$(basename "$source" .cpp)")
done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

echo "=== configure $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVMIR_FUZZ=ON -DTAVMIR_SANITIZE=address,undefined \
  -DTAVMIR_BUILD_TESTS=OFF -DTAVMIR_BUILD_BENCH=OFF >/dev/null || exit 1
echo "=== build ${targets[*]}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus" "$artifacts/$target"
  if [ -d "tests/fuzz/corpus/$target" ]; then
    cp -r "tests/fuzz/corpus/$target/." "$corpus/"
  fi
  log="$work/$target.log"
  echo "=== run $target for ${seconds} s"
  "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" \
    -artifact_prefix="$artifacts/$target/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1)
  if [ $rc -eq 0 ] && [ -n "$done_line" ]; then
    runs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
    secs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
    corpus_size=$(find "$corpus" -type f | wc -l)
    summary+=("$(printf '%-24s ok     %10s runs in %4s s  (%s corpus inputs)' "$target" "$runs" "$secs" "$corpus_size")")
  else
    status=1
    units=$(grep -E '^stat::number_of_executed_units:' "$log" | tail -1 | awk '{print $2}')
    summary+=("$(printf '%-24s CRASH  (exit %s, %s runs) - see below' "$target" "$rc" "${units:-?}")")
    echo "--- $target: failure"
    grep -E 'check failed|ERROR: |SUMMARY: |runtime error|Test unit written|artifact_prefix' "$log" | head -20
    echo "--- last lines of the log"
    tail -40 "$log"
  fi
done

echo "=== fuzz summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
exit $status

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the native x86-64
# tree, the i386 tree, a native tree with AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# stress run, and each fuzz target for a bounded time. Any failure gives a
# non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
common=(-G Ninja -DTAVMIR_WARNINGS_AS_ERRORS=ON)

configure_and_test() {
  local dir=$1; shift
  echo "=== $dir: configure"
  cmake -S . -B "$dir" "${common[@]}" "$@"
  echo "=== $dir: build"
  cmake --build "$dir" -j "$jobs"
  echo "=== $dir: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

# The native tree must have the JACK clients (tavmir-host and tavmir-localise
# --jack), OSC (tavmir-localise --osc), Ardour 7 for the LV2 face in a DAW,
# the manual pages, the Python module and their tests.
configure_and_test build -DTAVMIR_REQUIRE_JACK=ON -DTAVMIR_REQUIRE_OSC=ON -DTAVMIR_REQUIRE_ARDOUR=ON \
  -DTAVMIR_REQUIRE_MAN=ON -DTAVMIR_REQUIRE_PYTHON=ON
configure_and_test build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake -DTAVMIR_BUILD_BENCH=OFF
configure_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVMIR_SANITIZE=address,undefined -DTAVMIR_BUILD_BENCH=OFF

bash scripts/tsan.sh
if [ -f tests/reliability/CMakeLists.txt ]; then
  bash scripts/stress.sh
fi
bash scripts/fuzz.sh
echo "=== all test trees passed"

#!/bin/bash
# Re-records the sums of the output identity check
# (tests/apps/output_identity/sums.txt) from the build in BUILD_DIR (default:
# build). Run it only when a change alters the tools' outputs on purpose (a
# new analysis step, a changed default, a fixed fault): commit the new sums
# with that change and say in its message why the outputs changed. A
# restructuring must leave the sums as they are.
#
#   scripts/update-output-sums.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target tavmir-render tavmir-localise tavmir-mkdb tavmir_mit_database output_source_signal
generator=$(find "$build" -name output_source_signal -type f -perm -u+x | head -1)
"$root/tests/apps/output_identity/check_outputs.sh" "$build" "$generator" "$build/output-identity-update" \
  "$root/tests/apps/output_identity/sums.txt" --update

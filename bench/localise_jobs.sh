#!/usr/bin/env bash
# Wall time of tavmir-localise --out-dir over 12 one-minute binaural files,
# --jobs 1 against --jobs 4, both pinned to the same four processors with
# taskset. Each file: pink noise under a tremolo at its own azimuth (-55 ...
# +55 degrees) through the MIT KEMAR HRIRs. Checks that every per-file CSV of
# the two runs is the same and prints both wall times and their ratio.
#
# Usage: bench/localise_jobs.sh [BUILD_DIR [CPUS]]   (defaults: build, 0-3)
# Pick four processors nobody else is using.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cpus=${2:-0-3}
render=$build/tavmir-render
localise=$build/tavmir-localise
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
for f in "$render" "$localise" "$sofa"; do
  [ -e "$f" ] || { echo "localise_jobs: missing $f (build the tools first)" >&2; exit 2; }
done
for p in sox taskset; do
  command -v $p >/dev/null || { echo "localise_jobs: $p is not installed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for i in $(seq 0 11); do
  azimuth=$((-55 + 10 * i))
  sox -n -r 44100 -b 16 -c 1 "$work/mono.wav" synth 60 pinknoise tremolo 3 80 gain -12
  "$render" --azimuth "$azimuth" "$sofa" "$work/mono.wav" "$work/in/file$i.wav" >/dev/null
done

wall() {  # seconds of one run: wall JOBS OUT
  local start end
  start=$(date +%s.%N)
  taskset -c "$cpus" "$localise" --jobs "$1" --out-dir "$2" "$work"/in/*.wav >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
one=$(wall 1 "$work/jobs1")
four=$(wall 4 "$work/jobs4")
for f in "$work"/jobs1/*.csv; do
  [ "$(basename "$f")" = summary.csv ] && continue
  cmp -s "$f" "$work/jobs4/$(basename "$f")" || { echo "localise_jobs: $(basename "$f") differs" >&2; exit 1; }
done
cmp -s "$work/jobs1/summary.csv" "$work/jobs4/summary.csv" || { echo "localise_jobs: summaries differ" >&2; exit 1; }
awk -v a="$one" -v b="$four" -v c="$cpus" 'BEGIN {
  printf "12 files of 60 s on processors %s: --jobs 1 %.2f s, --jobs 4 %.2f s wall; %.2fx shorter\n", c, a, b, a / b
}'

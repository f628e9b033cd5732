#!/usr/bin/env bash
# tavmir-localise beside the independent numpy reference
# (bench/reference/numpy_localiser.py), on the same minute of binaural
# speech that bench/localise_60s.sh uses (espeak-ng, or sox pink noise under
# a tremolo when espeak-ng is missing, rendered at +30 degrees through the
# MIT KEMAR HRIRs). Each runs RUNS times, alternating, under bash's time;
# CPU time is user + system, reading and writing the files included. Prints
# min and median CPU and wall seconds, the real-time factor (audio seconds
# per CPU second) of each, their ratio, the reference's start-up share, and the share of frames whose
# azimuths agree. The reference runs with one BLAS/OpenMP thread.
#
# Usage: bench/reference_speed.sh [BUILD_DIR [DATABASE [RUNS]]]
#        (defaults: build, BUILD_DIR/Database/SetupTavmir_MIT.dat, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
database=${2:-$build/Database/SetupTavmir_MIT.dat}
runs=${3:-5}
render=$build/tavmir-render
localise=$build/tavmir-localise
reference=bench/reference/numpy_localiser.py
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
for f in "$render" "$localise" "$database" "$sofa" /usr/bin/python3; do
  [ -e "$f" ] || { echo "reference_speed: missing $f (build the tools first)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "reference_speed: sox is not installed" >&2; exit 2; }
/usr/bin/python3 -c 'import numpy, scipy.signal' 2>/dev/null ||
  { echo "reference_speed: python3-numpy and python3-scipy are needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/speech_minute.sh "$render" "$sofa" "$work"
seconds=$(soxi -D "$work/minute.wav")

# appends "cpu wall" of one run to the named file (millisecond resolution)
timed() {
  local out=$1 TIMEFORMAT='%3U %3S %3R'
  shift
  { time "$@" >/dev/null 2>&1; } 2>"$work/time.txt"
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time.txt" >>"$out"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 0; i < runs; i++)); do
  timed "$work/tool.times" "$localise" --db "$database" --csv "$work/tool.csv" "$work/minute.wav"
  timed "$work/reference.times" env OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 "$reference" --csv "$work/reference.csv" \
    "$database" "$work/minute.wav"
  timed "$work/startup.times" env OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 -c 'import numpy, scipy.signal'
done

# "min median" of column C of a file of runs
stats() {
  sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f\n", v[1], m }'
}
read -r tool_cpu_min tool_cpu_median < <(stats "$work/tool.times" 1)
read -r tool_wall_min tool_wall_median < <(stats "$work/tool.times" 2)
read -r ref_cpu_min ref_cpu_median < <(stats "$work/reference.times" 1)
read -r ref_wall_min ref_wall_median < <(stats "$work/reference.times" 2)
read -r startup_min startup_median < <(stats "$work/startup.times" 1)

echo "audio $seconds s, $runs runs each, load before: $load_before"
awk -v s="$seconds" \
  -v tc="$tool_cpu_min" -v tm="$tool_cpu_median" -v tw="$tool_wall_min" -v tx="$tool_wall_median" \
  -v sc="$startup_min" -v rc="$ref_cpu_min" -v rm="$ref_cpu_median" -v rw="$ref_wall_min" -v rx="$ref_wall_median" 'BEGIN {
  printf "tavmir-localise: CPU min %.3f s, median %.3f s (wall %.3f / %.3f); %.0fx real time (median %.0fx)\n", tc, tm, tw, tx, s / tc, s / tm
  printf "numpy reference: CPU min %.3f s, median %.3f s (wall %.3f / %.3f); %.1fx real time (median %.1fx)\n", rc, rm, rw, rx, s / rc, s / rm
  printf "  of which python3 with numpy and scipy.signal imported: %.3f s (min)\n", sc
  printf "ratio: tavmir-localise is %.1fx the reference (min CPU), %.1fx (median CPU)\n", rc / tc, rm / tm
}'
# azimuth agreement over the frames where either gave an estimate
paste -d, <(cut -d, -f1,3 "$work/tool.csv") <(cut -d, -f2 "$work/reference.csv") | awk -F, '
  NR > 1 && ($2 != "" || $3 != "") { n++; if ($2 != "" && $3 != "" && $2 + 0 == $3 + 0) same++ }
  END { printf "azimuths agree in %d of %d frames with an estimate (%.1f %%)\n", same, n, n ? 100 * same / n : 0 }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

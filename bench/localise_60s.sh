#!/usr/bin/env bash
# End-to-end throughput of tavmir-localise on one minute of binaural speech:
# an espeak-ng sentence (sox pink noise under a 4 Hz tremolo when espeak-ng
# is missing) rendered at +30 degrees through the MIT KEMAR HRIRs, repeated
# and cut to 60 s, then localised with the defaults. Prints the CPU seconds,
# the peak memory and the real-time factor (audio seconds per CPU second),
# reading and writing the files included. Options after the database go to
# tavmir-localise (--bands 128, --filter-path avx2-fma, ...).
#
# Usage: bench/localise_60s.sh [BUILD_DIR [DATABASE [OPTION ...]]]
#        (defaults: build and BUILD_DIR/Database/SetupTavmir_MIT.dat)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
render=$build/tavmir-render
localise=$build/tavmir-localise
database=${2:-$build/Database/SetupTavmir_MIT.dat}
options=("${@:3}")
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
for f in "$render" "$localise" "$database" "$sofa" /usr/bin/time; do
  [ -e "$f" ] || { echo "localise_60s: missing $f (build the tools first)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "localise_60s: sox is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/speech_minute.sh "$render" "$sofa" "$work"
seconds=$(soxi -D "$work/minute.wav")

/usr/bin/time -v -o "$work/time.txt" "$localise" --db "$database" "${options[@]}" --csv "$work/frames.csv" "$work/minute.wav" \
  >"$work/summary.txt"
user=$(sed -n 's/^\tUser time (seconds): //p' "$work/time.txt")
system=$(sed -n 's/^\tSystem time (seconds): //p' "$work/time.txt")
wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time.txt")
frames=$(($(wc -l <"$work/frames.csv") - 1))
awk -v s="$seconds" -v u="$user" -v y="$system" -v w="$wall" -v m="$peak" -v f="$frames" 'BEGIN {
  cpu = u + y
  printf "audio %.1f s, %d frames; CPU %.2f s (user %.2f, system %.2f), wall %s; peak RSS %d kB\n", s, f, cpu, u, y, w, m
  if (cpu > 0) printf "real-time factor %.0f\n", s / cpu
}'
cat "$work/summary.txt"

#!/usr/bin/env bash
# Localisation accuracy on rendered speech: espeak-ng speech through the MIT
# KEMAR HRIRs at -80 ... +80 degrees in 10-degree steps, localised by
# tavmir-localise with its defaults and the built MIT database, in three
# conditions: clean, 10 dB SNR (independent white noise per ear) and
# reverberant (synthetic diffuse tail, T60 0.4 s, DRR 0 dB).
#
# Per file: the most frequent estimate (mode), the share of the speech frames
# within +-5 and +-10 degrees, and the mean absolute error. Speech frames are
# those whose level in the clean rendering is within 30 dB of its loudest
# frame; the same frames count in all three conditions.
#
# Usage: bench/accuracy.sh [BUILD_DIR [DATABASE]]
#        (defaults: build and BUILD_DIR/Database/SetupTavmir_MIT.dat)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
render=$build/tavmir-render
localise=$build/tavmir-localise
database=${2:-$build/Database/SetupTavmir_MIT.dat}
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
for f in "$render" "$localise" "$database" "$sofa"; do
  [ -e "$f" ] || { echo "accuracy: missing $f (build the tools first)" >&2; exit 2; }
done
command -v espeak-ng >/dev/null || { echo "accuracy: espeak-ng is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -w "$work/speech.wav" \
  "The quick brown fox jumps over the lazy dog. A binaural localiser listens with two ears, and tells where the talker stands. Seven silver bells rang at noon."

conditions=(clean snr10 reverb)
declare -A render_options=([clean]="" [snr10]="--snr 10 --seed 7" [reverb]="--t60 0.4 --drr 0 --seed 11")
declare -A titles=([clean]="clean" [snr10]="10 dB SNR (white noise, independent per ear)" [reverb]="reverberant (T60 0.4 s, DRR 0 dB)")

# One job per file, as many at once as there are cores.
render_one() {  # condition azimuth
  # shellcheck disable=SC2086
  "$render" --azimuth "$2" ${render_options[$1]} "$sofa" "$work/speech.wav" "$work/$1$2.wav"
  "$localise" --db "$database" --csv "$work/$1$2.csv" "$work/$1$2.wav" >/dev/null
}
export -f render_one
export render localise sofa work database
export RENDER_CLEAN="${render_options[clean]}" RENDER_SNR10="${render_options[snr10]}" RENDER_REVERB="${render_options[reverb]}"
for az in $(seq -80 10 80); do
  for c in "${conditions[@]}"; do echo "$c $az"; done
done | xargs -P "$(nproc)" -L 1 bash -c 'declare -A render_options=([clean]="$RENDER_CLEAN" [snr10]="$RENDER_SNR10" [reverb]="$RENDER_REVERB"); render_one "$@"' _

# Prints one table row: mode, shares within 5 and 10 degrees, MAE, frames.
stats() {
  awk -F, -v target="$1" '
    NR == FNR { if (FNR > 1) { level[$1] = $5; if ($5 > max) max = $5 } ; next }
    FNR == 1 { next }
    { if (!($1 in level) || level[$1] < max - 30) next
      n++; e = $3 - target; if (e < 0) e = -e; sum += e
      if (e <= 5) w5++; if (e <= 10) w10++; votes[$3]++ }
    BEGIN { max = -1e9 }
    END { best = ""; for (a in votes) if (best == "" || votes[a] > votes[best] || (votes[a] == votes[best] && a + 0 < best + 0)) best = a
          printf "| %4d | %6.1f | %5.1f%% | %5.1f%% | %5.1f | %d |\n", target, best, 100 * w5 / n, 100 * w10 / n, sum / n, n }' \
    "$2" "$3"
}

for c in "${conditions[@]}"; do
  echo
  echo "### ${titles[$c]}"
  echo
  echo "| azimuth | mode | within 5 | within 10 | MAE (deg) | speech frames |"
  echo "|---:|---:|---:|---:|---:|---:|"
  for az in $(seq -80 10 80); do stats "$az" "$work/clean$az.csv" "$work/$c$az.csv"; done
done

#!/usr/bin/env bash
# Localisation accuracy on rendered speech: three espeak-ng voices through
# the MIT KEMAR HRIRs at -80 ... +80 degrees in 10-degree steps, localised by
# tavmir-localise with its defaults and the built MIT database, in three
# conditions: clean, 10 dB SNR (white noise, independent per ear) and
# reverberant (synthetic diffuse tail, T60 0.4 s, DRR 0 dB).
#
# Per file: the most frequent estimate over the speech frames (mode), the
# share of the speech frames within +-5 and +-10 degrees, and the mean
# absolute error. Speech frames are those whose level in the clean rendering
# lies within 30 dB of its loudest frame; the same frames count in all three
# conditions. Target (clean): every mode within +-5 degrees and at least 95 %
# of the speech frames within +-10 degrees.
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
sentence1="The quick brown fox jumps over the lazy dog. A binaural localiser listens with two ears, and tells where the talker stands. Seven silver bells rang at noon."
sentence2="Please call Stella. Ask her to bring these things with her from the store: six spoons of fresh snow peas, five thick slabs of blue cheese."
espeak-ng -v en -w "$work/male.wav" "$sentence1"
espeak-ng -v en+f3 -w "$work/female.wav" "$sentence1"
espeak-ng -v en-us+m5 -p 30 -w "$work/low.wav" "$sentence2"
voices=(male female low)
conditions=(clean snr10 reverb)
declare -A titles=([clean]="clean" [snr10]="10 dB SNR (white noise, independent per ear)"
                   [reverb]="reverberant (T60 0.4 s, DRR 0 dB)")

# One job per file, as many at once as there are cores.
render_one() {  # condition voice azimuth
  local options=""
  case $1 in
    snr10) options="--snr 10 --seed 7" ;;
    reverb) options="--t60 0.4 --drr 0 --seed 11" ;;
  esac
  # shellcheck disable=SC2086
  "$render" --azimuth "$3" $options "$sofa" "$work/$2.wav" "$work/$1-$2-$3.wav"
  "$localise" --db "$database" --csv "$work/$1-$2-$3.csv" "$work/$1-$2-$3.wav" >/dev/null
}
export -f render_one
export render localise sofa work database
for v in "${voices[@]}"; do
  for az in $(seq -80 10 80); do
    for c in "${conditions[@]}"; do echo "$c $v $az"; done
  done
done | xargs -P "$(nproc)" -L 1 bash -c 'render_one "$@"' _

# One table row: voice, azimuth, mode, shares within 5 and 10 degrees, MAE,
# speech frames. Arguments: voice, azimuth, clean CSV, CSV.
stats() {
  awk -F, -v voice="$1" -v target="$2" '
    BEGIN { max = -1e9 }
    NR == FNR { if (FNR > 1) { level[$1] = $5; if ($5 > max) max = $5 }; next }
    FNR == 1 { next }
    { if (!($1 in level) || level[$1] < max - 30 || $3 == "") next
      n++; e = $3 - target; if (e < 0) e = -e; sum += e
      if (e <= 5) w5++; if (e <= 10) w10++; votes[$3]++ }
    END { best = ""
          for (a in votes) if (best == "" || votes[a] > votes[best] || (votes[a] == votes[best] && a + 0 < best + 0)) best = a
          printf "| %s | %4d | %6.1f | %5.1f%% | %5.1f%% | %5.1f | %d |\n", voice, target, best, 100 * w5 / n, 100 * w10 / n, sum / n, n }' \
    "$3" "$4"
}

for c in "${conditions[@]}"; do
  echo
  echo "### ${titles[$c]}"
  echo
  echo "| voice | azimuth | mode | within 5 | within 10 | MAE (deg) | speech frames |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for v in "${voices[@]}"; do
    for az in $(seq -80 10 80); do stats "$v" "$az" "$work/clean-$v-$az.csv" "$work/$c-$v-$az.csv"; done
  done
done

#!/usr/bin/env bash
# Localisation accuracy in rooms and noise: espeak-ng speech through the MIT
# KEMAR HRIRs by tavmir-render, localised by tavmir-localise.
#
# Conditions (per voice and azimuth):
#   anechoic   the direct sound only
#   room03     shoebox 6 x 4.5 x 3 m, T60 0.3 s, talker at 1.5 m
#   room06     shoebox 8 x 6 x 3.2 m, T60 0.6 s, talker at 2.5 m
#   babble     room03 + six-talker babble (another voice) at 10 dB SNR
#   white10    anechoic + white noise independent per ear at 10 dB SNR
#   diffuse10  anechoic + diffuse noise (12 sources round the head) at 10 dB
#   level-30 ... level0   room03 with its peak at -30, -20, -10 and 0 dBFS
#   moving     anechoic, the talker walking from -60 to +60 degrees
# Speech frames: those whose level in the anechoic rendering lies within
# 30 dB of its loudest frame (the same frames in every static condition).
#
# Two sets of material that share nothing: "tuning" (the only one looked at
# while choosing the analysis' and the database's rules) and "heldout" (the
# one reported). Each set has its own voices, sentences, seeds, babble voice
# and azimuths.
#
# Per condition and configuration: the share of the speech frames within
# +-10 degrees among those with an estimate, the share of speech frames with
# an estimate (coverage), the worst file's share, and how many files' most
# frequent estimate lies within +-10 degrees. With --track the tracked column
# is scored as well, and for the moving talker the lag that best aligns the
# track with the true path.
#
# Usage: bench/robust_accuracy.sh [--set tuning|heldout] [--build DIR]
#            [--work DIR] [--jobs N] CONFIG...
# CONFIG: LABEL=DATABASE[:LOCALISE OPTIONS], e.g.
#   "clean/plain=build/Database/SetupTavmir_MIT.dat"
#   "clean/robust+track=build/Database/SetupTavmir_MIT.dat:--cues robust --track 0.5"
# With --work DIR the renderings are kept there and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=heldout
build=build
work=""
jobs=6
while [ $# -gt 0 ]; do
  case $1 in
    --set) set_name=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "robust_accuracy: needs at least one CONFIG (see the header)" >&2; exit 2; }
render=$build/tavmir-render
localise=$build/tavmir-localise
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
for f in "$render" "$localise" "$sofa"; do
  [ -e "$f" ] || { echo "robust_accuracy: missing $f" >&2; exit 2; }
done
command -v espeak-ng >/dev/null || { echo "robust_accuracy: espeak-ng is not installed" >&2; exit 2; }
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

case $set_name in
  tuning)
    voices=("en" "en+f3")
    sentences=("The quick brown fox jumps over the lazy dog. A binaural localiser listens with two ears, and tells where the talker stands."
               "Seven silver bells rang at noon, while the harbour master counted boats and gulls circled the pier.")
    babble_voice="en+m3"
    babble_text="Our meeting starts at nine on Monday, so bring the reports, the budget sheets and a pen for the minutes."
    azimuths=(-80 -55 -30 -5 20 45 70)
    seed=1 ;;
  heldout)
    voices=("en-us+m5 -p 30" "en+f4")
    sentences=("Please call Stella. Ask her to bring these things with her from the store: six spoons of fresh snow peas."
               "When the sunlight strikes raindrops in the air, they act as a prism and form a rainbow over the hills.")
    babble_voice="en-us+f2"
    babble_text="Five thick slabs of blue cheese, and maybe a snack for her brother Bob; we also need a small plastic snake."
    azimuths=(-70 -45 -20 0 10 35 60 80)
    seed=1001 ;;
  *) echo "robust_accuracy: --set tuning or heldout" >&2; exit 2 ;;
esac
static=(anechoic room03 room06 babble white10 diffuse10 level-30 level-20 level-10 level0)

if [ ! -e "$work/done-$set_name" ]; then
  for v in 0 1; do
    # shellcheck disable=SC2086
    espeak-ng -v ${voices[$v]} -w "$work/$set_name-v$v.wav" "${sentences[$v]}"
  done
  # shellcheck disable=SC2086
  espeak-ng -v $babble_voice -w "$work/$set_name-babble.wav" "$babble_text ${sentences[0]} ${sentences[1]}"
  render_one() {  # set voice condition azimuth seed
    local r="--room 6,4.5,3 --t60 0.3 --distance 1.5" options where="--azimuth $4"
    case $3 in
      anechoic) options="" ;;
      room03) options="$r" ;;
      room06) options="--room 8,6,3.2 --t60 0.6 --distance 2.5" ;;
      babble) options="$r --snr 10 --noise babble --babble $work/$1-babble.wav" ;;
      white10) options="--snr 10 --noise white" ;;
      diffuse10) options="--snr 10 --noise diffuse" ;;
      level*) options="$r --peak ${3#level}" ;;
      moving) options="--path -60,60" where="" ;;   # the path gives the azimuth
    esac
    # shellcheck disable=SC2086
    "$render" $where --seed "$5" $options "$sofa" "$work/$1-v$2.wav" "$work/$1-$3-v$2-$4.wav"
  }
  export -f render_one
  export render sofa work
  for v in 0 1; do
    for az in "${azimuths[@]}"; do
      for c in "${static[@]}"; do echo "$set_name $v $c $az $((seed + v * 100 + az + 100))"; done
    done
    echo "$set_name $v moving 0 $((seed + v))"
  done | xargs -P "$jobs" -L 1 bash -c 'render_one "$@"' _
  touch "$work/done-$set_name"
fi

# Per file: speech frames, frames with an estimate, of those within 10
# degrees, the mode's error; the tracked figures when there is a track
# column. Arguments: azimuth, anechoic CSV, CSV.
file_stats() {
  awk -F, -v target="$1" '
    BEGIN { max = -1e9 }
    NR == FNR { if (FNR > 1) { level[$1] = $5; if ($5 > max) max = $5 }; next }
    FNR == 1 { track = NF >= 6; next }
    { if (!($1 in level) || level[$1] < max - 30) next
      n++
      if ($3 != "") { est++; e = $3 - target; if (e < 0) e = -e; if (e <= 10) w10++; votes[$3]++ }
      if (track && $6 != "") { t = $6 - target; if (t < 0) t = -t; if (t <= 10) tw10++ } }
    END { best = ""
          for (a in votes) if (best == "" || votes[a] > votes[best]) best = a
          me = best == "" ? 999 : best - target; if (me < 0) me = -me
          printf "%d %d %d %g %d %d\n", n, est, w10, me, track, tw10 }' "$2" "$3"
}

# Moving talker: share of frames with a track within 10 degrees of the path
# delayed by the best lag (0 ... 2 s), and that lag. Arguments: CSV, seconds.
moving_stats() {
  awk -F, -v duration="$2" '
    FNR == 1 { next }
    { t[NR] = $2; a[NR] = $3; tr[NR] = (NF >= 6 ? $6 : ""); lv[NR] = $5; if ($5 > max || max == "") max = $5 }
    END { bestLag = 0; bestShare = -1
          for (lag = 0; lag <= 2.0001; lag += 0.05) {
            n = 0; w = 0
            for (i in t) { if (lv[i] < max - 30 || t[i] > duration) continue
              col = tr[i] != "" ? tr[i] : a[i]; if (col == "") { n++; continue }
              tt = t[i] - 0.025 - lag; if (tt < 0) tt = 0
              truth = -60 + 120 * tt / duration; e = col - truth; if (e < 0) e = -e
              n++; if (e <= 10) w++ }
            if (n > 0 && w / n > bestShare + 1e-9) { bestShare = w / n; bestLag = lag } }
          printf "%.1f%% at lag %.2f s\n", 100 * bestShare, bestLag }' "$1"
}
export -f file_stats

for config in "$@"; do
  label=${config%%=*}
  rest=${config#*=}
  database=${rest%%:*}
  extra=""
  [ "$rest" != "$database" ] && extra=${rest#*:}
  tag=$(echo "$label" | tr -c 'A-Za-z0-9' '_')
  for c in "${static[@]}" moving; do
    for v in 0 1; do
      if [ "$c" = moving ]; then list=(0); else list=("${azimuths[@]}"); fi
      for az in "${list[@]}"; do echo "$set_name-$c-v$v-$az"; done
    done
  done | xargs -P "$jobs" -I{} sh -c "\"$localise\" --db \"$database\" $extra --csv \"$work/{}.$tag.csv\" \"$work/{}.wav\" >/dev/null"
  echo
  echo "#### $label ($set_name set)"
  echo
  echo "| condition | frames within 10 (of those with an estimate) | coverage | worst file | modes within 10 | tracked within 10 |"
  echo "|---|---:|---:|---:|---:|---:|"
  for c in "${static[@]}"; do
    for v in 0 1; do
      for az in "${azimuths[@]}"; do
        echo "$(file_stats "$az" "$work/$set_name-anechoic-v$v-$az.$tag.csv" "$work/$set_name-$c-v$v-$az.$tag.csv")"
      done
    done | awk -v c="$c" '
      { n += $1; est += $2; w += $3; files++; if ($4 <= 10) modes++
        share = $2 > 0 ? $3 / $2 : 0; if (files == 1 || share < worst) worst = share
        if ($5) { tracked = 1; tw += $6 } }
      END { printf "| %s | %.1f%% | %.1f%% | %.1f%% | %d / %d | %s |\n", c, 100 * w / est, 100 * est / n,
                   100 * worst, modes, files, tracked ? sprintf("%.1f%%", 100 * tw / n) : "-" }'
  done
  for v in 0 1; do
    csv="$work/$set_name-moving-v$v-0.$tag.csv"
    seconds=$(awk -F, 'END { print $2 }' "$csv")
    echo "| moving (voice $v) | $(moving_stats "$csv" "$seconds") | | | | |"
  done
done

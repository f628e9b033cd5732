#!/usr/bin/env bash
# Two talkers at once in a room: the held-out set's two voices
# (bench/robust_accuracy.sh) rendered by tavmir-render at two azimuths in the
# same room (6 x 4.5 x 3 m, T60 0.3 s, 1.5 m), mixed at equal RMS, and
# localised with tavmir-localise --sources 2. A talker is named when one of
# the summary's two sources lies within +-10 degrees of it; a mixture is
# told apart when both are named.
#
# Usage: bench/two_talkers.sh [--build DIR] [--work DIR] [--jobs N]
#            [--min-separation DEG] [LOCALISE OPTIONS...]
# (default options: --model trained --track 0.5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
work=""
jobs=6
separation=20
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --min-separation) separation=$2; shift 2 ;;
    *) break ;;
  esac
done
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--model trained --track 0.5)
render=$build/tavmir-render
localise=$build/tavmir-localise
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
for tool in espeak-ng sox; do
  command -v $tool >/dev/null || { echo "two_talkers: $tool is not installed" >&2; exit 2; }
done
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
voices=("en-us+m5 -p 30" "en+f4")
sentences=("Please call Stella. Ask her to bring these things with her from the store: six spoons of fresh snow peas."
           "When the sunlight strikes raindrops in the air, they act as a prism and form a rainbow over the hills.")
azimuths=(-70 -45 -20 0 10 35 60 80)
for v in 0 1; do
  # shellcheck disable=SC2086
  [ -e "$work/v$v.wav" ] || espeak-ng -v ${voices[$v]} -w "$work/v$v.wav" "${sentences[$v]}"
done
pairs=()
for a in "${azimuths[@]}"; do
  for b in "${azimuths[@]}"; do
    d=$((b - a)); [ $d -lt 0 ] && d=$((-d))
    [ "$a" != "$b" ] && [ $d -ge "$separation" ] && pairs+=("$a $b")
  done
done
mix_one() {  # azimuth of voice 0, azimuth of voice 1
  local out="$work/mix_$1_$2.wav"
  [ -e "$out" ] && return 0
  "$render" --azimuth "$1" --seed $((2000 + $1 + 100)) --room 6,4.5,3 --t60 0.3 --distance 1.5 "$sofa" "$work/v0.wav" "$work/a_$1_$2.wav"
  "$render" --azimuth "$2" --seed $((3000 + $2 + 100)) --room 6,4.5,3 --t60 0.3 --distance 1.5 "$sofa" "$work/v1.wav" "$work/b_$1_$2.wav"
  local ra rb
  ra=$(sox "$work/a_$1_$2.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  rb=$(sox "$work/b_$1_$2.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  sox -m -v 0.5 "$work/a_$1_$2.wav" -v "$(awk -v a="$ra" -v b="$rb" 'BEGIN { print 0.5 * a / b }')" "$work/b_$1_$2.wav" "$out"
  rm -f "$work/a_$1_$2.wav" "$work/b_$1_$2.wav"
}
export -f mix_one
export render sofa work
printf '%s\n' "${pairs[@]}" | xargs -P "$jobs" -L 1 bash -c 'mix_one "$@"' _
results=$(for p in "${pairs[@]}"; do
  set -- $p
  line=$("$localise" "${options[@]}" --sources 2 "$work/mix_$1_$2.wav" | awk '/^sources:/ { print $2, $3 }')
  echo "$1 $2 $line"
done)
echo "$results" | awk -v sep="$separation" '
  function near(x, y) { d = x - y; if (d < 0) d = -d; return d <= 10 }
  { n++; a = near($3, $1) || near($4, $1); b = near($3, $2) || near($4, $2)
    if (a) na++; if (b) nb++; if (a && b) both++
    d = $2 - $1; if (d < 0) d = -d; g = d < 20 ? "10-19" : d < 30 ? "20-29" : d < 50 ? "30-49" : "50+"
    gn[g]++; if (a && b) gb[g]++ }
  END { printf "two talkers (separation >= %d deg, %d mixtures): both named %.1f%%, talker 1 %.1f%%, talker 2 %.1f%%\n",
               sep, n, 100 * both / n, 100 * na / n, 100 * nb / n
        for (g in gn) printf "  separation %s deg: both named in %d of %d\n", g, gb[g], gn[g] }'

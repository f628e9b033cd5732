#!/bin/bash
# The numpy reference of bench/ and tavmir-localise give the same azimuth in
# every frame of a rendered talker (+30 degrees, then -60 after a pause of
# digital silence), so the speed comparison compares the same analysis.
#
#   reference_agreement.sh SOURCE_DIR BUILD_DIR OUTPUT_DIR
set -euo pipefail
source_dir=$1
build=$2
out=$3
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
database=$build/Database/SetupTavmir_MIT.dat
mkdir -p "$out"
espeak-ng -v en -w "$out/mono.wav" "A binaural localiser listens with two ears."
"$build/tavmir-render" --azimuth 30 "$sofa" "$out/mono.wav" "$out/right.wav" >/dev/null
"$build/tavmir-render" --azimuth -60 "$sofa" "$out/mono.wav" "$out/left.wav" >/dev/null
sox "$out/right.wav" "$out/left.wav" "$out/talker.wav"
"$build/tavmir-localise" --db "$database" --csv "$out/tool.csv" "$out/talker.wav" >/dev/null
/usr/bin/python3 "$source_dir/bench/reference/numpy_localiser.py" --csv "$out/reference.csv" \
  "$database" "$out/talker.wav" >/dev/null
paste -d, <(cut -d, -f1,3,4 "$out/tool.csv") <(cut -d, -f2,3 "$out/reference.csv") | awk -F, '
  NR == 1 { next }
  $2 != "" { tool++ }
  $2 != $4 && ($2 == "" || $4 == "" || $2 + 0 != $4 + 0) { print "frame " $1 ": tool " $2 ", reference " $4; bad++ }
  $3 != "" && $5 != "" && ($3 - $5 > 1e-6 || $5 - $3 > 1e-6) { print "frame " $1 ": peak " $3 " against " $5; bad++ }
  END {
    if (tool < 20) { print "only " tool " frames with an estimate"; exit 1 }
    exit bad > 0
  }'

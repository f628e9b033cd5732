#!/usr/bin/env bash
# Writes the benches' minute of binaural speech: an espeak-ng sentence (sox
# pink noise under a 4 Hz tremolo when espeak-ng is missing) rendered at +30
# degrees through the MIT KEMAR HRIRs, repeated and cut to 60 s.
#
# Usage: bench/speech_minute.sh RENDER SOFA WORK_DIR
#        (writes WORK_DIR/minute.wav; the intermediate files stay in WORK_DIR)
set -euo pipefail
render=$1
sofa=$2
work=$3
command -v sox >/dev/null || { echo "speech_minute: sox is not installed" >&2; exit 2; }
if command -v espeak-ng >/dev/null; then
  espeak-ng -v en -w "$work/mono.wav" \
    "The quick brown fox jumps over the lazy dog. A binaural localiser listens with two ears, and tells where the talker stands."
else
  sox -n -r 44100 -b 16 -c 1 "$work/mono.wav" synth 6 pinknoise tremolo 4 90 gain -12
fi
"$render" --azimuth 30 "$sofa" "$work/mono.wav" "$work/short.wav" >/dev/null
sox "$work/short.wav" "$work/long.wav" repeat 30
sox "$work/long.wav" "$work/minute.wav" trim 0 60

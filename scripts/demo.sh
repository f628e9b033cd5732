#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the main job:
# speech rendered binaurally through the MIT KEMAR HRIRs at several azimuths,
# localised with the batch localiser on the database built from the same set.
# Results go to build/demo/ (per azimuth: the recording, a CSV of every
# analysis frame, the summary).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

out=build/demo
mkdir -p "$out"
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
espeak-ng -w "$out/speech.wav" \
  "Where am I standing? Listen to my voice and point to where you hear it coming from. \
   The quick brown fox jumps over the lazy dog, again and again."

for az in -60 -30 0 30 60; do
  build/tavmir-render --azimuth "$az" --rate 44100 "$sofa" "$out/speech.wav" "$out/talker_${az}.wav"
  echo "--- talker at ${az} degrees"
  build/tavmir-localise --csv "$out/talker_${az}.csv" "$out/talker_${az}.wav" | tee "$out/talker_${az}.txt"
done
echo "demo results in $out/"

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the main job:
# a binaural recording of a talker walking from -60 degrees (left) to +60
# degrees (right) and back, made from espeak-ng speech and the MIT KEMAR
# HRIRs, played through the plug-in by tavmir-host with four graphs
# (broadband and three bands) — live in a window when DISPLAY is set,
# headless otherwise — and localised by the batch localiser.
# Results in build/demo/: talker.wav, talker-map.png (the whole walk as a time
# x azimuth map with the tracked estimate), tavmir-host.png (the dialog at the
# end, its graphs holding the whole recording), talker.csv (one row per
# analysis frame) and localise-summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

out=build/demo
mkdir -p "$out"
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
espeak-ng -s 150 -w "$out/speech.wav" \
  "Good morning. I am walking slowly around the dummy head, from its left side \
   over to its right side, and then back again. Listen to my voice and watch \
   the graphs: the broadband picture shows where I am standing, and the band \
   pictures show what each frequency band hears. Left, centre, right, \
   and back to the left again."
build/tavmir-render --path -60,60,-60 --rate 44100 "$sofa" "$out/speech.wav" "$out/talker.wav"

build/tavmir-localise --track 0.5 --csv "$out/talker.csv" --plot "$out/talker-map.png" "$out/talker.wav" |
  tee "$out/localise-summary.txt"
# The graphs' time axis holds every frame of the recording.
frames=$(sed -n 's/^frames analysed: \([0-9]*\).*/\1/p' "$out/localise-summary.txt")

host_mode=(--headless --fast)
if [ -n "${DISPLAY:-}" ]; then host_mode=(); fi
# stdin from /dev/null: the caller's terminal or input is not the host's
# console.
build/tavmir-host "${host_mode[@]}" \
  --set "graphs=4" --set "view=0,3,8,12" --set "bounds=0,${frames},-90,90,0,1" \
  --snapshot "$out/tavmir-host.png" "$out/talker.wav" </dev/null

echo "demo results: $out/talker-map.png, $out/tavmir-host.png, $out/talker.csv, $out/localise-summary.txt"

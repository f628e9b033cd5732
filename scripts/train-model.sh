#!/usr/bin/env bash
# Trains the trained localiser's model from material rendered here (espeak-ng
# speech through tavmir-render's rooms, noise, babble and moving talkers) and
# writes resources/models/tavmir-model.tvm with its manifest. The build never
# runs this; the committed model is what it makes.
#
# Usage: scripts/train-model.sh [--build DIR] [--jobs N] [--seed N]
#            [--items N] [--epochs N] [--work DIR] [--out FILE]
# Installs python3-torch and libopenblas0-pthread (Debian) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
jobs=8
seed=7
items=2400
epochs=6
work=""
out=resources/models/tavmir-model.tvm
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --items) items=$2; shift 2 ;;
    --epochs) epochs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "train-model: unknown option $1" >&2; exit 2 ;;
  esac
done
python=/usr/bin/python3
if ! "$python" -c 'import torch, numpy' 2>/dev/null || ! dpkg -s libopenblas0-pthread >/dev/null 2>&1; then
  apt-get install -y python3-torch python3-numpy libopenblas0-pthread espeak-ng
fi
for tool in tavmir-render tavmir-features; do
  [ -x "$build/$tool" ] || cmake --build "$build" -j "$jobs" --target "$tool"
done
command -v espeak-ng >/dev/null || apt-get install -y espeak-ng
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/tools" "$(dirname "$out")"
# The tools run from copies, so a rebuild meanwhile cannot disturb the run.
cp "$build/tavmir-render" "$build/tavmir-features" "$work/tools/"
manifest=${out%.tvm}.manifest.json
OMP_NUM_THREADS=$jobs OPENBLAS_NUM_THREADS=$jobs "$python" scripts/model/train.py --build "$work/tools" \
  --work "$work" --items "$items" --seed "$seed" --jobs "$jobs" --epochs "$epochs" --out "$out" \
  --manifest "$manifest"
echo "train-model: wrote $out and $manifest"

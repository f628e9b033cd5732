#!/bin/bash
# The output identity check: tavmir-localise CSVs of a fixed set of short
# recordings (clean, noisy, reverberant, moving; several settings, each band
# filter path, at once and spread) and the bytes tavmir-mkdb writes, compared
# by SHA-256 with the sums in tests/apps/output_identity/sums.txt.
#
#   check_outputs.sh BUILD_DIR SOURCE_GENERATOR WORK_DIR SUMS_FILE [--update]
#
# Everything is generated from fixed seeds: the source signal by
# SOURCE_GENERATOR (output_source_signal), the recordings by tavmir-render
# from the KEMAR set libmysofa installs. A path this processor cannot run is
# left out of the comparison. --update writes SUMS_FILE instead of comparing
# (scripts/update-output-sums.sh).
set -euo pipefail

build=$1
generator=$2
work=$3
sums=$4
mode=${5:-check}

sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa
render=$build/tavmir-render
localise=$build/tavmir-localise
mkdb=$build/tavmir-mkdb
database=$build/Database/SetupTavmir_MIT.dat

rm -rf "$work"
mkdir -p "$work/out"
cd "$work"

"$generator" source.wav
"$render" --azimuth 30 "$sofa" source.wav out/clean.wav
"$render" --azimuth -50 --snr 0 --seed 4 "$sofa" source.wav out/noisy.wav
"$render" --azimuth 70 --t60 0.5 --drr 0 --seed 5 "$sofa" source.wav out/reverberant.wav
"$render" --path -80,80 --snr 10 --seed 6 "$sofa" source.wav out/moving.wav

# mkdb: a small database (few positions and bands, short noise) and the
# default one the build makes.
"$mkdb" --step 30 --bands 6 --low 200 --high 8000 --seconds 0.5 --seed 3 "$sofa" out/small.dat >/dev/null
cp "$database" out/SetupTavmir_MIT.dat

settings=(
  "default:"
  "bands1:--bands 1"
  "bands128:--bands 128"
  "short:--block-size 1024 --bands 24 --low 150 --high 6000 --sharpness 0.4"
  "long:--block-size 4410 --bands 8 --low 300 --high 2000 --sharpness 1"
)
spread_settings=("default" "bands128")
paths=(plain sse2 avx2 avx2-fma avx512)

available=()
for path in "${paths[@]}"; do
  if "$localise" --db "$database" --filter-path "$path" out/clean.wav >/dev/null 2>probe.err; then
    available+=("$path")
  elif grep -q "not available" probe.err; then
    echo "filter path $path not available here: left out"
  else
    cat probe.err >&2
    exit 1
  fi
done

for recording in clean noisy reverberant moving; do
  for path in "${available[@]}"; do
    for entry in "${settings[@]}"; do
      name=${entry%%:*}
      options=${entry#*:}
      # shellcheck disable=SC2086
      "$localise" --db "$database" --filter-path "$path" $options --csv "out/$recording.$name.$path.csv" \
        "out/$recording.wav" >/dev/null
      for spread in "${spread_settings[@]}"; do
        if [ "$spread" = "$name" ]; then
          # shellcheck disable=SC2086
          "$localise" --db "$database" --filter-path "$path" --spread $options \
            --csv "out/$recording.$name.$path.spread.csv" "out/$recording.wav" >/dev/null
        fi
      done
    done
  done
done

(cd out && sha256sum -- *) > actual.txt

if [ "$mode" = "--update" ]; then
  if [ "${#available[@]}" -ne "${#paths[@]}" ]; then
    echo "every filter path must be available to write the sums" >&2
    exit 1
  fi
  cp actual.txt "$sums"
  echo "wrote $(wc -l < actual.txt) sums to $sums"
  exit 0
fi

expected=expected.txt
cp "$sums" "$expected"
for path in "${paths[@]}"; do
  case " ${available[*]} " in
    *" $path "*) ;;
    *) grep -v "\.$path\.\(spread\.\)\?csv$" "$expected" > expected.kept || true
       mv expected.kept "$expected" ;;
  esac
done
if ! diff -u "$expected" actual.txt > differences.txt; then
  echo "outputs differ from the recorded sums ($(grep -c '^+[0-9a-f]' differences.txt) files):"
  grep '^+[0-9a-f]' differences.txt | cut -c 67- | head -40
  echo "(all files in $work/out; if the change is deliberate: scripts/update-output-sums.sh)"
  exit 1
fi
echo "$(wc -l < actual.txt) outputs identical to the recorded sums"

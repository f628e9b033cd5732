#!/usr/bin/env bash
# CPU share of tavmir-host showing 16 graphs, live (real time, looping) and
# headless: the process's user + system time over a 30 s window read from
# /proc/PID/stat, as a percentage of one core. The first seconds (contexts,
# fonts, the first frames) are left out of the window.
#
# Usage: bench/host_display_cpu.sh [BUILD_DIR [PLUGIN [SECONDS]]]
#        (defaults: build, BUILD_DIR/Tavmir3D.so, 30)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
plugin=${2:-$build/Tavmir3D.so}
seconds=${3:-30}
host=$build/tavmir-host
for f in "$host" "$plugin"; do
  [ -e "$f" ] || { echo "host_display_cpu: missing $f (build first)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "host_display_cpu: sox is not installed" >&2; exit 2; }

work=$(mktemp -d)
fifo=$work/console
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Five seconds of pink noise, the right ear 0.4 ms late.
sox -n -r 44100 -b 16 -c 1 "$work/mono.wav" synth 5 pinknoise gain -6
sox "$work/mono.wav" -c 2 "$work/input.wav" remix 1 1 delay 0 0.0004
mkfifo "$fifo"
"$host" --headless --loop --plugin "$plugin" --set graphs=16 "$work/input.wav" <"$fifo" >/dev/null 2>&1 &
pid=$!
exec 3>"$fifo"   # the console stays open until 'quit'

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
sleep 5
start=$(ticks)
sleep "$seconds"
end=$(ticks)
echo quit >&3
exec 3>&-
wait "$pid" || true
pid=
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "tavmir-host, 16 graphs, live: %.1f %% of a core over %d s\n", 100 * t / hz / s, s }'

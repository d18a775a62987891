#!/usr/bin/env bash
# korvus beside ffmpeg and sox, in the same run: 10 minutes of speaker and of
# Sound Blaster sound rendered to WAV by korvus (on one thread and as it
# chooses), and 10 minutes of IMA ADPCM (mono, 22050 Hz) decoded and
# resampled to a 48 kHz 16-bit WAV by ffmpeg and by sox. The runs take turns,
# so that the machine's load falls on all alike; prints the median wall time
# of each, its speed as times real time, and its ratio to ffmpeg's.
# Installs ffmpeg and sox (Debian's packages) when they are missing.
#   bench/compare.sh [BUILD_DIR] [RUNS]    (default: build, 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
missing=()
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
command -v sox >/dev/null || missing+=(sox)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target korvus korvus-run-usage korvus-make-bench-file >/dev/null
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/korvus-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=600
"$build/korvus-make-bench-file" $seconds 0 "$work/ten.kvs"
sox -n -r 22050 -c 1 -e ima-adpcm "$work/ima.wav" synth $seconds pinknoise vol 0.5

names=("korvus speaker, 1 thread" "korvus speaker" "korvus card, 1 thread" "korvus card"
       "ffmpeg IMA ADPCM" "sox IMA ADPCM")
command_of() {  # the command of entry $1, writing to $2
  case $1 in
    0) echo "$build/korvus --jobs=1 --output=$2.wav $work/ten.kvs" ;;
    1) echo "$build/korvus --output=$2.wav $work/ten.kvs" ;;
    2) echo "$build/korvus --jobs=1 --output=$2.wav $work/ten.kvs S" ;;
    3) echo "$build/korvus --output=$2.wav $work/ten.kvs S" ;;
    4) echo "ffmpeg -v error -nostdin -i $work/ima.wav -ar 48000 -c:a pcm_s16le $2.wav" ;;
    5) echo "sox $work/ima.wav -r 48000 -b 16 $2.wav" ;;
  esac
}
load=$(cut -d' ' -f1-4 /proc/loadavg)
for run in $(seq "$runs"); do
  for entry in "${!names[@]}"; do
    # A new file every run: replacing the last one would add its freeing.
    out="$work/out-$entry-$run"
    # shellcheck disable=SC2046
    wall=$("$build/korvus-run-usage" $(command_of "$entry" "$out") 2>/dev/null |
           sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p')
    rm -f "$out.wav"
    echo "$entry $wall" >>"$work/walls"
  done
done
echo "median of $runs runs each; load average and runnable/all tasks before: $load, after: $(cut -d' ' -f1-4 /proc/loadavg)"
ffmpeg_median=$(awk '$1 == 4 { print $2 }' "$work/walls" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
for entry in "${!names[@]}"; do
  median=$(awk -v e="$entry" '$1 == e { print $2 }' "$work/walls" | sort -n |
           awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  awk -v name="${names[$entry]}" -v m="$median" -v f="$ffmpeg_median" -v s=$seconds \
    'BEGIN { printf "%-26s %6.3f s  %6.0fx real time  %5.2fx ffmpeg'"'"'s speed\n", name, m, s / m, f / m }'
done

#!/usr/bin/env bash
# What the scramble finder costs, beside sox in the same run: korvus-info
# over 1000 soundfiles in one process against soxi over the same sounds as
# WAV files, and a one-second render by korvus against sox converting one
# second of IMA ADPCM to a 48 kHz WAV, in interleaved rounds (medians, with
# the machine's load); then the finder's instructions per file (callgrind:
# find_scramble_start inclusive, over 40 of the files).
# The files are made by korvus-encode from espeak-ng's speech and the
# freedesktop sounds: types 0 and 2 for both targets at divisors 80 and 27.
#   bench/info_cost.sh [BUILD_DIR] [ROUNDS]    (default: build, 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-9}
for tool in sox soxi valgrind callgrind_annotate espeak-ng; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/install-deps.sh"; exit 1; }
done
cmake --build "$build" -j6 --target korvus korvus-info korvus-encode korvus-run-usage >/dev/null
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/korvus-info-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
espeak-ng -w speech.wav "Files from an old folder of sound, played one after another, each \
in the order in which it was made, and some of them long."
sources=(speech.wav /usr/share/sounds/freedesktop/stereo/complete.oga
  /usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga)
made=()
for source in "${sources[@]}"; do
  name=$(basename "${source%.*}")
  for type in 0 2; do
    for target in speaker blaster; do
      for divisor in 80 27; do
        out="$name-$type-$target-$divisor.kvs"
        "$build/korvus-encode" --type=$type --device=$target --divisor=$divisor "$source" "$out" \
          >/dev/null
        made+=("$out")
      done
    done
  done
done
# 1000 soundfiles, and the same sounds as WAV files of the same length for soxi.
mkdir kvs wav
for index in $(seq 0 999); do
  file=${made[$((index % ${#made[@]}))]}
  cp "$file" "kvs/$index.kvs"
done
for file in "${made[@]}"; do
  sox -V1 "${sources[0]}" -r 22050 -c 1 -b 16 "wav/${file%.kvs}.wav"
done
for index in $(seq 0 999); do
  file=${made[$((index % ${#made[@]}))]}
  ln -f "wav/${file%.kvs}.wav" "wav/$index.wav"
done
"$build/korvus-encode" --divisor=54 speech.wav long.kvs >/dev/null
sox -V1 -n -r 22096 -c 1 one.wav synth 1 sine 440
"$build/korvus-encode" --divisor=54 one.wav one.kvs >/dev/null
sox -V1 -n -r 22050 -c 1 -e ima-adpcm ima.wav synth 1 pinknoise vol 0.5

wall() { "$build/korvus-run-usage" "$@" 2>/dev/null | sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p'; }
kvs_files=(kvs/*.kvs)
wav_files=(wav/[0-9]*.wav)
load=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  echo "info $(wall "$build/korvus-info" "${kvs_files[@]}")" >>walls
  echo "soxi $(wall soxi "${wav_files[@]}")" >>walls
  echo "render $(wall "$build/korvus" --output="out-$round.wav" one.kvs)" >>walls
  echo "sox $(wall sox ima.wav -r 48000 -b 16 "sox-$round.wav")" >>walls
done
median() { awk -v k="$1" '$1 == k { print $2 }' walls | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
info=$(median info)
soxi=$(median soxi)
render=$(median render)
sox=$(median sox)
echo "median of $rounds interleaved rounds; load average before: $load"
awk -v i="$info" -v s="$soxi" 'BEGIN {
  printf "korvus-info, 1000 files in one process: %.3f s, %.1f us a file (%.2fx soxi'"'"'s %.1f us)\n",
         i, i * 1000, i / s, s * 1000 }'
awk -v r="$render" -v s="$sox" 'BEGIN {
  printf "one-second render: korvus %.3f s, sox %.3f s (%.2fx sox'"'"'s)\n", r, s, r / s }'

# Instructions of the finder per file, by type.
for type in 0 2; do
  files=()
  for file in "${made[@]}"; do [[ $file == *-$type-* ]] && files+=("$file"); done
  valgrind --tool=callgrind --callgrind-out-file="cg.$type" "$build/korvus-info" "${files[@]}" \
    >/dev/null 2>&1
  total=$(callgrind_annotate --inclusive=yes "cg.$type" 2>/dev/null |
    awk '/find_scramble_start/ { gsub(",", "", $1); print $1; exit }')
  all=$(callgrind_annotate "cg.$type" 2>/dev/null |
    awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
  awk -v t="$total" -v a="$all" -v n="${#files[@]}" -v type="$type" 'BEGIN {
    printf "type %s: the finder %.2f M instructions a file, korvus-info %.2f M (%d files)\n",
           type, t / n / 1e6, a / n / 1e6, n }'
done
valgrind --tool=callgrind --callgrind-out-file=cg.render "$build/korvus" --threads=1 \
  --output=cg-out.wav one.kvs >/dev/null 2>&1
awk_total() { callgrind_annotate --inclusive=yes cg.render 2>/dev/null |
  awk -v f="$1" '$0 ~ f { gsub(",", "", $1); print $1; exit }'; }
echo "one-second render: the finder $(awk -v t="$(awk_total find_scramble_start)" \
  'BEGIN { printf "%.2f", t / 1e6 }') M instructions of $(awk -v t="$(awk_total 'PROGRAM TOTALS')" \
  'BEGIN { printf "%.1f", t / 1e6 }') M"

#!/usr/bin/env bash
# korvus-encode beside ffmpeg's ADPCM encoders, in the same run: 10 minutes
# of 44100 Hz speech (espeak-ng, repeated) encoded by korvus-encode for the
# speaker (types 0, 1 and 2) and by ffmpeg to IMA ADPCM. The runs take
# turns, so that the machine's load falls on all alike; prints the median
# wall time of each, its speed as times real time and its ratio to ffmpeg's.
# Then ffmpeg's trellis-searched IMA ADPCM (-trellis 8, minutes for 10
# minutes of sound) against the type 2 on 1 minute, once each; the type 0
# on 60 minutes against 10, to show that the time grows with the length and
# no faster; and the peak memory (RSS) for 1 and 60 minutes.
# Installs ffmpeg and espeak-ng (Debian's packages) when they are missing.
#   bench/encode_compare.sh [BUILD_DIR] [RUNS]    (default: build, 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
missing=()
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
command -v espeak-ng >/dev/null || missing+=(espeak-ng)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target korvus-encode korvus-run-usage >/dev/null
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/korvus-encode-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
# About 8 s of speech, repeated to 10 and to 60 minutes with ffmpeg's concat.
espeak-ng -v en-us -s 150 -w "$work/said.wav" \
  "Ten minutes of speech for the encoders: sentences at an ordinary pace, with pauses between them, and a few numbers, one, two, three and four."
ffmpeg -v error -nostdin -i "$work/said.wav" -ar 44100 -ac 1 -c:a pcm_s16le "$work/said44.wav"
make_long() {  # $1 seconds, $2 output
  ffmpeg -v error -nostdin -stream_loop -1 -i "$work/said44.wav" -t "$1" -c:a pcm_s16le "$2"
}
make_long 60 "$work/one.wav"
make_long 600 "$work/ten.wav"
make_long 3600 "$work/sixty.wav"
seconds=600

names=("korvus-encode type 0" "korvus-encode type 1" "korvus-encode type 2"
       "ffmpeg IMA ADPCM")
command_of() {  # the command of entry $1, writing to $2
  case $1 in
    0) echo "$build/korvus-encode --type=0 $work/ten.wav $2.kvs" ;;
    1) echo "$build/korvus-encode --type=1 $work/ten.wav $2.kvs" ;;
    2) echo "$build/korvus-encode --type=2 $work/ten.wav $2.kvs" ;;
    3) echo "ffmpeg -v error -nostdin -i $work/ten.wav -c:a adpcm_ima_wav $2.wav" ;;
  esac
}
usage() {  # the run-usage line of a command
  # shellcheck disable=SC2068
  "$build/korvus-run-usage" $@ 2>/dev/null | tail -n 1
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
for run in $(seq "$runs"); do
  for entry in "${!names[@]}"; do
    out="$work/out-$entry-$run"
    # shellcheck disable=SC2046
    wall=$(usage $(command_of "$entry" "$out") | sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p')
    rm -f "$out.kvs" "$out.wav"
    echo "$entry $wall" >>"$work/walls"
  done
done
median_of() {  # the median of the walls of entry $1
  awk -v e="$1" '$1 == e { print $2 }' "$work/walls" | sort -n |
    awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
echo "10 minutes of speech, median of $runs runs each; load average before: $load"
ffmpeg_median=$(median_of 3)
for entry in "${!names[@]}"; do
  median=$(median_of "$entry")
  awk -v name="${names[$entry]}" -v m="$median" -v f="$ffmpeg_median" -v s=$seconds \
    'BEGIN { printf "%-28s %6.3f s  %6.0fx real time  %5.2fx ffmpeg IMA ADPCM'"'"'s time\n", name, m, s / m, m / f }'
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
trellis=$(usage ffmpeg -v error -nostdin -i "$work/one.wav" -c:a adpcm_ima_wav -trellis 8 \
          "$work/trellis.wav" | sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p')
delta=$(usage "$build/korvus-encode" --type=2 "$work/one.wav" "$work/one.kvs" |
        sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p')
echo "1 minute, once each; load average before: $load"
awk -v t="$trellis" -v d="$delta" \
  'BEGIN { printf "ffmpeg IMA ADPCM, trellis 8 %.3f s, korvus-encode type 2 %.3f s: %.1fx faster\n", t, d, t / d }'

load=$(cut -d' ' -f1-3 /proc/loadavg)
for run in $(seq 3); do
  for length in ten sixty; do
    wall=$(usage "$build/korvus-encode" --type=0 "$work/$length.wav" "$work/long.kvs" |
           sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p')
    echo "$length $wall" >>"$work/lengths"
  done
done
ten=$(awk '$1 == "ten" { print $2 }' "$work/lengths" | sort -n | sed -n 2p)
sixty=$(awk '$1 == "sixty" { print $2 }' "$work/lengths" | sort -n | sed -n 2p)
echo "type 0, median of 3 runs each; load average before: $load"
awk -v t="$ten" -v s="$sixty" \
  'BEGIN { printf "10 minutes %.3f s, 60 minutes %.3f s: %.2fx the time for 6x the sound\n", t, s, s / t }'
for length in one sixty; do
  for type in 0 2; do
    rss=$(usage "$build/korvus-encode" --type=$type "$work/$length.wav" "$work/long.kvs" |
          sed -n 's/.*max_rss_mb=\([0-9.]*\).*/\1/p')
    echo "peak RSS, type $type, $([ $length = one ] && echo 1 || echo 60) minutes: $rss MB"
  done
done

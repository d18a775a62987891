#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz target into DIR/<target>/:
# usage: fuzz/make_seeds.sh DIR [SEED_WRITER]
# SEED_WRITER (built beside the targets, fuzz/seed_writer.cpp) adds
# recordings in every container and the encoder's soundfiles.
set -euo pipefail
out=$1
mkdir -p "$out/whole_run" "$out/options"

# whole_run: flags, two option lengths, the options, then a soundfile.
# The header is 32 bytes: the divisor at byte 0, the file type at byte 6.
seed() { # name flags option1 option2 divisor type payload-bytes
  local name=$1 flags=$2 o1=$3 o2=$4 divisor=$5 type=$6 payload=$7
  {
    printf "\\x$(printf %02x "$flags")\\x$(printf %02x ${#o1})\\x$(printf %02x ${#o2})"
    printf '%s%s' "$o1" "$o2"
    printf "\\x$(printf %02x "$divisor")"
    head -c 5 /dev/zero
    printf "\\x$(printf %02x "$type")"
    head -c 25 /dev/zero
    LC_ALL=C awk -v n="$payload" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 73 + 5) % 256 }'
  } >"$out/whole_run/$name"
}
seed speaker 0 "" "" 80 0 3000
seed speaker-v3 2 "V3" "" 100 1 2000
seed card 2 "S" "" 60 2 2000
seed card-v7 4 "V7" "/s" 40 3 4000
seed no-card 3 "-S" "" 80 0 500
seed odd-type 2 "V9" "" 20 7 1000
seed header-only 0 "" "" 80 0 0

printf 'MUSIC\0V7' >"$out/options/player-only"
printf -- '--output=x.wav\0MUSIC\0--rate\08000' >"$out/options/output"
printf -- '--card=none\0--port-log\0p.txt\0--\0--odd' >"$out/options/ended"
printf -- '--quiet\0--help\0--version\0--audio-driver=dummy' >"$out/options/flags"
printf -- '--=x\0--rate=99999999999\0--card' >"$out/options/wrong"

# encode_input: a choice byte (type, device, volume, divisor), then a
# recording in each container, and some with odd headers.
writer=${2:-}
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
if [ -n "$writer" ]; then
  "$writer" "$made"
fi
mkdir -p "$out/encode_input" "$out/scramble_finder" "$out/file_info" "$out/convert_plan"
choice=0
for recording in "$made"/recording-*; do
  [ -e "$recording" ] || continue
  name=$(basename "$recording")
  { printf "\\x$(printf %02x $((choice * 37 % 256)))"; cat "$recording"; } >"$out/encode_input/$name"
  choice=$((choice + 1))
done
wav_header() { # data-bytes rate channels bits format
  printf 'RIFF'; le32 $((36 + $1)); printf 'WAVEfmt '; le32 16; le16 "$5"; le16 "$3"; le32 "$2"
  le32 $(($2 * $3 * $4 / 8)); le16 $(($3 * $4 / 8)); le16 "$4"; printf 'data'; le32 "$1"
}
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
samples() { LC_ALL=C awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i * 29 + 3) % 256 }'; }
{ printf '\x05'; wav_header 2000 8000 1 16 1; samples 2000; } >"$out/encode_input/hand.wav"
# Sizes that promise more than there is, no channels, a rate of 0 and 1,
# an odd sample size, a format of its own, a header cut short.
{ printf '\x11'; wav_header 4000000000 8000 1 16 1; samples 100; } >"$out/encode_input/long-data.wav"
{ printf '\x22'; wav_header 200 8000 0 16 1; samples 200; } >"$out/encode_input/no-channels.wav"
{ printf '\x33'; wav_header 200 0 1 16 1; samples 200; } >"$out/encode_input/rate-0.wav"
{ printf '\x44'; wav_header 200 1 1 16 1; samples 200; } >"$out/encode_input/rate-1.wav"
{ printf '\x55'; wav_header 210 44100 3 12 1; samples 210; } >"$out/encode_input/odd-bits.wav"
{ printf '\x66'; wav_header 200 8000 1 16 85; samples 200; } >"$out/encode_input/format-85.wav"
wav_header 200 8000 1 16 1 >"$made/header"
{ printf '\x77'; head -c 30 "$made/header"; } >"$out/encode_input/cut-header.wav"
{ printf '\x88'; printf 'FORM'; le32 0; printf 'AIFFCOMM'; samples 40; } >"$out/encode_input/odd.aiff"
{ printf '\x99'; printf 'fLaC'; samples 60; } >"$out/encode_input/odd.flac"
{ printf '\xaa'; printf 'OggS'; samples 60; } >"$out/encode_input/odd.ogg"

# scramble_finder: the file type, then a payload: the encoder's, and some
# made by hand.
for soundfile in "$made"/soundfile-*.kvs; do
  [ -e "$soundfile" ] || continue
  name=$(basename "$soundfile" .kvs)
  { head -c 7 "$soundfile" | tail -c 1; tail -c +33 "$soundfile"; } >"$out/scramble_finder/$name"
  # file_info: the whole file, and the same file cut short.
  cp "$soundfile" "$out/file_info/$name"
  head -c 40 "$soundfile" >"$out/file_info/$name-short"
done
for type in 0 1 2 3 4 255; do
  { printf "\\x$(printf %02x $type)"; samples 3000; } >"$out/scramble_finder/hand-$type"
done
{ printf '\x02'; head -c 2000 /dev/zero; } >"$out/scramble_finder/silence"
for name in speaker card odd-type header-only; do
  tail -c +4 "$out/whole_run/$name" >"$out/file_info/$name"
done
head -c 20 /dev/zero >"$out/file_info/twenty-bytes"
{ printf '\x00'; head -c 31 /dev/zero; printf 'x'; } >"$out/file_info/divisor-0"
: >"$out/file_info/empty"

# convert_plan: entries to make, then the command line (see its source).
plan() { # name entries parts...
  local name=$1 entries=$2
  shift 2
  { printf "\\x$(printf %02x "$entries")"; printf '%s\0' "$@"; } >"$out/convert_plan/$name"
}
plan folders 4 "in/a.kvs" "in/B.KVS" "in/sub/c.Kvs" "in/notes.txt" in --recursive --output-dir=out
plan in-place 2 "a.kvs" "b.kvs" --in-place a.kvs b.kvs --format=wav --log=log.txt
plan case-blind 3 "Sub/ABC.KVS" "two/MUSIC.KVS" "two/Music.Kvs" Sub/abc.kvs two/music.kvs --output-dir=o
plan links 4 "s2/a.kvs" "s2/b.kvs" "o2/" "@o2/b.flac>../s2/a.kvs" s2 --output-dir=o2 --overwrite
plan log-as-input 2 "src/a.kvs" "src/b.kvs" --in-place --log src/a.kvs src/b.kvs
plan same-output 2 "in/x.kvs" "in/x.KVS" in in/x.kvs missing.kvs --output-dir=out --jobs=3
plan wrong 0 --in-place --output-dir=o --rate=7999 --volume=0 a
plan loop 3 "in/" "@in/loop>." "in/c.kvs" in --recursive --in-place --quiet

# options: the GNU-style lines of korvus-encode and korvus-convert too.
printf -- '-qj4\0--out=x.kvs\0in.wav\0--\0-v' >"$out/options/gnu-short"
printf -- '--code-rate\0999\0--rate=8000\0--ver\0--o=x\0-' >"$out/options/gnu-long"

#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz target into DIR/<target>/:
# usage: fuzz/make_seeds.sh DIR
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

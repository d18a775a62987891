#!/usr/bin/env bash
# Runs the bash completion $1 for the korvus programs in folder $2 over a
# table of command lines, and checks what each one offers; the options
# offered must be the ones that the manual pages in folder $3 document.
set -uo pipefail
completion=$1
bin_dir=$2
man_dir=$3
export PATH="$bin_dir:$PATH"
# shellcheck source=/dev/null
source "$completion"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir sub Songs
touch a.kvs B.KVS "my song.Kvs" c.wav notes.txt Songs/x.kvs sub/y.KVS sub/z.flac -- --odd.kvs

failed=0
# Completes the words given (the last one is the word being completed, and
# "=" stands alone as bash splits it) and prints the offers, sorted, one line
# each.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  _korvus "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}
# expect "OFFERS, one per line" WORD...
expect() {
  local wanted=$1 got
  shift
  got=$(offers "$@")
  if [ "$got" != "$wanted" ]; then
    echo "completing '$*': offered"
    echo "${got:-<nothing>}" | sed 's/^/    /'
    echo "  instead of"
    echo "${wanted:-<nothing>}" | sed 's/^/    /'
    failed=1
  fi
}
lines() { printf '%s\n' "$@"; }

# Every option of every installed program, as its manual page has them.
for program in "$bin_dir"/korvus*; do
  name=$(basename "$program")
  [ -f "$man_dir/$name.1" ] || continue
  documented=$(sed -n '/^\.SH OPTIONS$/,/^\.SH /p' "$man_dir/$name.1" | sed -n '/^\.TP$/{n;p}' |
    grep -o '\\-\\-[a-z0-9][a-z0-9\\-]*=\{0,1\}' | sed 's/\\-/-/g' | LC_ALL=C sort -u)
  expect "$documented" "$name" --
done

soundfiles=$(lines "--odd.kvs" B.KVS Songs a.kvs "my song.Kvs" sub)
expect "$soundfiles" korvus ""
expect "$(lines Songs)" korvus --quiet S
expect "$(lines sub)" korvus --quiet s
expect "$(lines sub/y.KVS)" korvus sub/
expect "$(lines --card=)" korvus --ca
expect "$(lines none sb)" korvus --card =
expect "$(lines none)" korvus --card = n
expect "$(lines --card=none)" korvus --card=n
expect "$(lines none sb)" korvus --card ""
expect "$(lines --audio-device= --audio-driver=)" korvus --audio-d
expect "$(lines --odd.kvs B.KVS Songs a.kvs c.wav "my song.Kvs" notes.txt sub)" korvus --output = ""
expect "$(lines c.wav)" korvus --output c
expect "$(lines --playlist --port-log=)" korvus MUSIC --p
expect "$(lines auto builtin)" korvus --scramble-start =
# After a file name: the player's own arguments.
expect "$(lines V1 V2 V3 V4 V5 V6 V7 V8 V9)" korvus MUSIC V
expect "$(lines S)" korvus --rate 44100 MUSIC V7 S
expect "$(lines S)" korvus --rate=44100 MUSIC s
expect "$(lines S)" korvus --rate = 44100 MUSIC s
expect "$(lines S)" korvus --rate 44100 MUSIC s
# With --playlist: more soundfiles, and the option arguments.
expect "$(lines S Songs)" korvus --playlist a.kvs S
expect "$(lines B.KVS)" korvus --playlist a.kvs B
expect "$(lines V1 V2 V3 V4 V5 V6 V7 V8 V9)" korvus --playlist a.kvs B.KVS V
# "--" ends the options: what follows is a file name, even "--odd.kvs".
expect "$(lines --odd.kvs)" korvus -- --o
expect "" korvus --no-such-option=

# The other programs, where they are built.
if [ -x "$bin_dir/korvus-encode" ]; then
  # A recording of any format first, then the soundfile to write.
  expect "$(lines c.wav)" korvus-encode c
  expect "$(lines sub/y.KVS)" korvus-encode --type=1 in.wav sub/
  expect "$(lines 0 1 2 3)" korvus-encode --type ""
  expect "$(lines sb speaker)" korvus-encode --device = ""
  expect "$(lines --device=sb --device=speaker)" korvus-encode --device=s
  # Short options: -o takes the next word, as a bundle ending in it does.
  expect "$(lines c.wav)" korvus-encode -o c
  expect "$(lines c.wav)" korvus-encode -qo c
  expect "$(lines sub/y.KVS)" korvus-encode -q in.wav sub/
  expect "$(lines 1 2 3 4 5 6 7 8 9)" korvus-encode --volume =
fi
if [ -x "$bin_dir/korvus-info" ]; then
  expect "$(lines --json)" korvus-info --j
  expect "$soundfiles" korvus-info --json a.kvs ""
fi
if [ -x "$bin_dir/korvus-convert" ]; then
  expect "$(lines Songs sub)" korvus-convert --output-dir ""
  expect "$(lines aiff flac wav)" korvus-convert --format =
  expect "$(lines --device=sb --device=speaker)" korvus-convert --device=s
  expect "$(lines Songs sub)" korvus-convert -o ""
  expect "$(lines Songs sub)" korvus-convert -rqo ""
  expect "$soundfiles" korvus-convert -j 4 -o out ""
  expect "$soundfiles" korvus-convert -j4 ""
  expect "$soundfiles" korvus-convert --in-place ""
fi
exit $failed

#!/usr/bin/env bash
# The scramble-start finder's accuracy against the length of sound it is
# given. First on files that korvus-encode makes from real recordings:
# spoken words (espeak-ng), a recorded voice (alsa-utils) and two short
# pieces of music (sound-theme-freedesktop), each type that is masked, both
# targets, at 14914 and 44192 codes a second. Then on material that rides
# the clamps or stays on one side, written by the simplest encoders of
# several tie rules (scramble_accuracy --naive): a square-wave tune at full
# scale, the music clipped 18 dB over full scale, and a tone on an offset
# whose codes never fall below 8 (sox makes them). Prints Markdown tables:
# how many of the 256 starts korvus plays with (found and confident), how
# many confident guesses were wrong, and whether the file as written, with
# the built-in start, kept it at every length. Takes a few minutes.
#   bench/scramble_accuracy.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
espeak-ng -w speech.wav "The quick brown fox jumps over the lazy dog. Old files from a folder \
of sound, played on a virtual machine, one after another, in the order they were made."
music=(/usr/share/sounds/freedesktop/stereo/complete.oga
  /usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga)
recordings=(speech.wav /usr/share/sounds/alsa/Front_Center.wav "${music[@]}")
files=()
for recording in "${recordings[@]}"; do
  name=$(basename "${recording%.*}")
  for type in 0 2; do
    for target in speaker blaster; do
      for divisor in 80 27; do
        out="${name}-type${type}-${target}-${divisor}.kvs"
        "$build/korvus-encode" --type=$type --device=$target --divisor=$divisor \
          "$recording" "$out" >/dev/null
        files+=("$out")
      done
    done
  done
done
echo "Files made by korvus-encode:"
echo
"$build/scramble_accuracy" "${files[@]}"

# One recording per kind of material and code rate, mono, at the code rate.
naive=()
for divisor in 80 27; do
  rate=$(( (1193184 + divisor / 2) / divisor ))
  notes=()
  for hz in 262 330 392 523 392 330 262 196; do notes+=(synth 0.25 square "$hz" :); done
  sox -V1 -n -r "$rate" -c 1 -b 16 "square-$divisor.wav" "${notes[@]:0:${#notes[@]}-1}"
  for recording in "${music[@]}"; do
    sox -V1 "$recording" -r "$rate" -c 1 -b 16 "clipped-$(basename "${recording%.*}")-$divisor.wav" \
      gain -n 18
  done
  sox -V1 -n -r "$rate" -c 1 -b 16 "offset-tone-$divisor.wav" synth 3 sine 440 vol 0.4 dcshift 0.55
  naive+=("square-$divisor.wav" clipped-*-"$divisor".wav "offset-tone-$divisor.wav")
done
echo
echo "Files made by the simplest encoders (type 0: nearest code; type 2: first, last or"
echo "smallest of the codes that land alike):"
echo
"$build/scramble_accuracy" --naive "${naive[@]}"

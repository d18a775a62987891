#!/usr/bin/env bash
# The scramble-start finder's accuracy against the length of sound it is
# given, on files that korvus-encode makes from real recordings: spoken
# words (espeak-ng), a recorded voice (alsa-utils) and two short pieces of
# music (sound-theme-freedesktop), each type that is masked, both targets,
# at 14914 and 44192 codes a second. Prints a Markdown table: how many of
# the 256 starts korvus plays with (found and confident), and how many
# confident guesses were wrong. Takes about a minute.
#   bench/scramble_accuracy.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
espeak-ng -w speech.wav "The quick brown fox jumps over the lazy dog. Old files from a folder \
of sound, played on a virtual machine, one after another, in the order they were made."
recordings=(speech.wav /usr/share/sounds/alsa/Front_Center.wav
  /usr/share/sounds/freedesktop/stereo/complete.oga
  /usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga)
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
"$build/scramble_accuracy" "${files[@]}"

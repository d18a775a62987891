# bash completion for the korvus programs. The options come from the
# program's own --help, so that they are always the ones it takes; option
# values from the placeholder the help gives them (FILE: file names, DIR:
# folders, a|b: one of the words, 1..9: the numbers); other arguments are
# soundfile names (.kvs, in any case) and folders.

# Prints each long option of program $1 with its placeholder, if any, and
# its short form, if any: "--output FILE", "--card sb|none", "--quiet -q",
# "--output-dir DIR -o".
_korvus_help_options() {
  "$1" --help 2>/dev/null |
    sed -n 's/^ \{1,\}\(-\([A-Za-z0-9]\), \)\{0,1\}\(--[a-z0-9][a-z0-9-]*\)\(=\([^ ]*\)\)\{0,1\}.*/\3 \5 -\2/p' |
    sed 's/ -$//; s/  / /'
}

# Prints the long option of program $1 whose short form is $2 ("-o").
_korvus_long_of_short() {
  local name placeholder short
  while read -r name placeholder short; do
    # An option without a placeholder has its short form second.
    [[ -z $short && $placeholder == -? ]] && short=$placeholder
    [[ $short == "$2" ]] && echo "$name" && return
  done < <(_korvus_help_options "$1")
}

# Adds the names of the directories and of the files ending in $2 (any case;
# empty for every file) that start with $1.
_korvus_add_files() {
  local name suffix=${2,,}
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  for name in $(compgen -d -- "$1"); do COMPREPLY+=("$name"); done
  for name in $(compgen -f -- "$1"); do
    [[ -d $name ]] && continue
    [[ -z $suffix || ${name,,} == *"$suffix" ]] && COMPREPLY+=("$name")
  done
}

# Prints the values of option $2 of program $1 that its help names in words
# only.
_korvus_value_words() {
  case "${1##*/} $2" in
    "korvus-convert --format") echo "wav flac aiff" ;;
    "korvus-convert --device") echo "speaker sb" ;;
  esac
}

# Adds the completions of the value $2 of option $1 for program $3, each with
# the prefix $4.
_korvus_add_values() {
  local option=$1 value=$2 program=$3 prefix=$4 name placeholder word words short
  while read -r name placeholder short; do
    [[ $placeholder == -? ]] && placeholder=""
    [[ $name == "$option" ]] || continue
    words=$(_korvus_value_words "$program" "$option")
    if [[ $placeholder == FILE ]]; then
      _korvus_add_files "$value" ""
    elif [[ $placeholder == DIR ]]; then
      local IFS=$'\n'
      compopt -o filenames 2>/dev/null
      COMPREPLY+=($(compgen -d -- "$value"))
    elif [[ $placeholder == *'|'* ]]; then
      words=${placeholder//|/ }
    elif [[ $placeholder =~ ^([0-9]+)\.\.([0-9]+)$ ]]; then
      words=$(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
    fi
    for word in $words; do
      # An upper-case word stands for a value of the user's own: "auto|N".
      [[ $word == "$value"* && $word != +([A-Z]) ]] && COMPREPLY+=("$prefix$word")
    done
  done < <(_korvus_help_options "$program")
}

# True when option $1 of program $2 takes a value.
_korvus_takes_value() {
  local name placeholder short
  while read -r name placeholder short; do
    [[ $name == "$1" && -n $placeholder && $placeholder != -? ]] && return 0
  done < <(_korvus_help_options "$2")
  return 1
}

# For a bundle of short options $1 ("-qo") of program $2: prints the long
# option whose value is the next word, if its last letter takes one.
_korvus_short_bundle_value() {
  local index long
  for ((index = 1; index < ${#1}; index++)); do
    long=$(_korvus_long_of_short "$2" "-${1:index:1}")
    if [[ -n $long ]] && _korvus_takes_value "$long" "$2"; then
      # Letters after it are its value.
      ((index == ${#1} - 1)) && echo "$long"
      return
    fi
  done
}

_korvus() {
  local program=$1 cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # bash splits "--output=x" into "--output", "=" and "x".
  local before=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $cur == = && $COMP_CWORD -ge 2 && $before == --* ]]; then
    _korvus_add_values "$before" "" "$program" ""
    return
  fi
  if [[ $before == = && $COMP_CWORD -ge 3 && ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    _korvus_add_values "${COMP_WORDS[COMP_CWORD - 2]}" "$cur" "$program" ""
    return
  fi

  # korvus's short words are the player's (-S, /s): only the other programs
  # take short options.
  local shorts=1
  [[ ${program##*/} == korvus ]] && shorts=0

  # Where the word stands: after "--", or after an option that takes its
  # value as the next word (a long one, or a bundle of short ones whose last
  # takes one), or among the other arguments.
  local index word options_ended=0 takes_next="" others=0 long playlist=0
  for ((index = 1; index < COMP_CWORD; index++)); do
    word=${COMP_WORDS[index]}
    if [[ -n $takes_next ]]; then
      takes_next=""
    elif ((!options_ended)) && [[ $word == -- ]]; then
      options_ended=1
    elif ((!options_ended)) && [[ $word == --* ]]; then
      [[ $word == --playlist ]] && playlist=1
      [[ ${COMP_WORDS[index + 1]} == = ]] && ((index += 2)) && continue
      _korvus_takes_value "$word" "$program" && takes_next=$word
    elif ((!options_ended && shorts)) && [[ $word == -[A-Za-z0-9]* ]]; then
      takes_next=$(_korvus_short_bundle_value "$word" "$program")
    else
      ((others++))
    fi
  done

  if [[ -n $takes_next ]]; then
    _korvus_add_values "$takes_next" "$cur" "$program" ""
  elif ((!options_ended)) && [[ $cur == --*=* ]]; then
    _korvus_add_values "${cur%%=*}" "${cur#*=}" "$program" "${cur%%=*}="
  elif ((!options_ended)) && [[ $cur == --* ]]; then
    local name placeholder short
    while read -r name placeholder short; do
      [[ -n $placeholder && $placeholder != -? ]] && name+="="
      [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
    done < <(_korvus_help_options "$program")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
  elif [[ ${program##*/} == korvus ]] && ((others > 0)); then
    # The player's option arguments: a volume, the Sound Blaster; with
    # --playlist, more soundfiles too.
    ((playlist)) && _korvus_add_files "$cur" .kvs
    for word in V1 V2 V3 V4 V5 V6 V7 V8 V9 S; do
      [[ $word == "${cur^^}"* ]] && COMPREPLY+=("$word")
    done
  elif [[ ${program##*/} == korvus-encode ]] && ((others == 0)); then
    _korvus_add_files "$cur" ""  # the recording, in any format
  else
    _korvus_add_files "$cur" .kvs
  fi
}

complete -F _korvus korvus korvus-encode korvus-info korvus-convert

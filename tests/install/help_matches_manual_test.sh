#!/usr/bin/env bash
# Checks that program $1's --help lists exactly the long options that its
# manual page $2 documents in its OPTIONS section, so that neither can drift.
set -euo pipefail
program=$1
page=$2

# "  --output=FILE  ..." or "  -j, --jobs=N  ...": the name after "--".
help_options=$("$program" --help |
  sed -n 's/^ \{1,\}\(-[A-Za-z0-9], \)\{0,1\}--\([a-z0-9][a-z0-9-]*\).*/\2/p' | sort -u)
# The tag lines of the OPTIONS section: the line after each .TP, every
# "\-\-name" on it.
manual_options=$(sed -n '/^\.SH OPTIONS$/,/^\.SH /p' "$page" |
  sed -n '/^\.TP$/{n;p}' | grep -o '\\-\\-[a-z0-9][a-z0-9\\-]*' |
  sed 's/\\-/-/g; s/^--//' | sort -u)

if [ -z "$help_options" ]; then
  echo "$program --help lists no options"
  exit 1
fi
if [ "$help_options" != "$manual_options" ]; then
  echo "$program --help and $page list different options (< help, > manual page):"
  diff <(echo "$help_options") <(echo "$manual_options") || true
  exit 1
fi

#!/usr/bin/env bash
# Checks that the manual page $1 renders without a warning, through groff
# and through man as a user would read it, and holds every section a user
# looks for.
set -euo pipefail
page=$1
failed=0

warnings=$(groff -ww -z -man "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  failed=1
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man warns about $page:"
  echo "$warnings"
  failed=1
fi

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES SIGNALS ENVIRONMENT \
  EXAMPLES "SEE ALSO"; do
  if ! grep -Eq "^\.SH \"?$section\"?$" "$page"; then
    echo "$page has no $section section"
    failed=1
  fi
done
exit $failed

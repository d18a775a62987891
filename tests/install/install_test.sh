#!/usr/bin/env bash
# Installs the build folder $1 into a scratch prefix, checks that the
# programs named after the folder of manual pages $2, their manual pages and
# completions, the README and the demo land where a user looks for them and
# work from there, then uninstalls with the manifest as the README says and
# checks that no file is left behind.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
man_dir=$2
shift 2
programs=("$@")
scratch=$(mktemp -d)
source "$(dirname "$0")/keep_manifest.sh"
prefix="$scratch/prefix"

cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; exit 1; }

failed=0
fail() {
  echo "$*"
  failed=1
}
# Every file, with its mode; the web bundle is a package of its own.
wanted=()
for program in "${programs[@]}"; do
  wanted+=("755 bin/$program" "644 share/bash-completion/completions/$program")
  # A program still without its page is installed without one.
  [ -f "$man_dir/$program.1" ] && wanted+=("644 share/man/man1/$program.1.gz")
done
wanted+=("644 share/doc/korvus/README.md" "644 share/doc/korvus/demo.kvs")
wanted+=("644 share/doc/korvus/copyright" "644 share/doc/korvus/changelog.gz")
wanted+=("644 share/lintian/overrides/korvus")
installed=$(cd "$prefix" && find . ! -type d -printf '%m %P\n' |
  LC_ALL=C sort)
expected=$(printf '%s\n' "${wanted[@]}" | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  fail "installed files (<) differ from the expected ones (>):"
  diff <(echo "$installed") <(echo "$expected") || true
fi

version=$("$prefix/bin/korvus" --version) || fail "installed korvus --version failed"
[[ $version == "korvus "* ]] || fail "installed korvus --version printed '$version'"
"$prefix/bin/korvus" --output="$scratch/demo.wav" "$prefix/share/doc/korvus/demo.kvs" \
  >/dev/null || fail "the installed korvus could not render the installed demo"
[ -s "$scratch/demo.wav" ] || fail "the render of the installed demo is empty"
for program in "${programs[@]}"; do
  [ ! -f "$man_dir/$program.1" ] ||
    MANWIDTH=80 man -M "$prefix/share/man" "$program" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "man does not find the manual page of $program under the prefix"
  bash -c 'source "$1" && complete -p "$2"' _ "$prefix/share/bash-completion/completions/$program" \
    "$program" >/dev/null || fail "the installed completion does not complete $program"
done

(cd "$build_dir" && xargs rm <install_manifest.txt)
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left behind after the uninstall: $left"
exit $failed

#!/usr/bin/env bash
# Builds the .deb of build folder $1 (version $2), checks its fields and
# that it holds what cmake --install puts under /usr, the same bytes when
# built again, its copyright file and changelog, Debian's hardening in its
# programs, and lintian's verdict; unpacks it into a throwaway root, and
# checks that korvus runs from there with nothing of the build tree: each
# program reports its version, korvus renders the packaged demo to the same
# bytes as the build's own korvus, and says what to install when live
# playback or a FLAC render cannot load its libraries.
set -euo pipefail
# A command that fails ends the test: say which.
trap 'echo "package_test.sh: line $LINENO: \"$BASH_COMMAND\" failed"' ERR
build_dir=$(cd "$1" && pwd)
version=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
source "$(dirname "$0")/keep_manifest.sh"

(cd "$build_dir" && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "cpack made ${#debs[@]} packages"; exit 1; }
deb=${debs[0]}

failed=0
fail() {
  echo "$*"
  failed=1
}
[ "$(dpkg-deb -f "$deb" Package)" = korvus ] || fail "the package is not named korvus"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
# has LIST PACKAGE: whether the dependency list names the package.
has() { [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]; }
# From dpkg-shlibdeps, what the programs link, and libsndfile, which korvus
# loads for FLAC and AIFF files.
for package in libsndfile1 libsoxr0 libstdc++6 libc6; do
  has "$depends" $package || fail "Depends lacks $package: $depends"
done
# Loaded at run time for live playback only: recommended, not required, so
# that a machine that only renders files goes without them.
for package in libsdl2-2.0-0 libpulse0; do
  has "$recommends" $package || fail "Recommends lacks $package: $recommends"
  ! has "$depends" $package || fail "Depends names $package, which korvus loads at run time: $depends"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
configured=$(sed -n 's/^KORVUS_PACKAGE_MAINTAINER:STRING=//p' "$build_dir/CMakeCache.txt")
[ -z "$configured" ] || [ "$maintainer" = "$configured" ] ||
  fail "the Maintainer is '$maintainer', not the configured '$configured'"
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\.[^@\ ]+\>$ ]] ||
  fail "the Maintainer '$maintainer' is not 'Name <address>'"
paths=$(dpkg-deb -c "$deb" | awk '{print $6}')
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$paths" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
# The same files as cmake --install puts under /usr.
DESTDIR="$scratch/staged" cmake --install "$build_dir" --prefix /usr >/dev/null
staged=$(cd "$scratch/staged" && find . ! -type d | LC_ALL=C sort)
packaged=$(grep -v '/$' <<<"$paths" | LC_ALL=C sort)
if [ "$packaged" != "$staged" ]; then
  fail "the package's files (<) differ from those that cmake --install puts under /usr (>):"
  diff <(echo "$packaged") <(echo "$staged") || true
fi

# Built again, the same files with the same bytes.
(cd "$build_dir" && cpack -G DEB -B "$scratch/again") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
[ "$(dpkg-deb -I "$deb" md5sums)" = "$(dpkg-deb -I "$scratch"/again/*.deb md5sums)" ] ||
  fail "the package built twice differs: $(diff <(dpkg-deb -I "$deb" md5sums) \
    <(dpkg-deb -I "$scratch"/again/*.deb md5sums))"
# The web bundle is a package of its own, never in this one.
! grep -q '^\./usr/share/korvus/' <<<"$paths" || fail "the package holds the web bundle"

root="$scratch/root"
dpkg -x "$deb" "$root"
doc="$root/usr/share/doc/korvus"
# The copyright file in Debian's machine-readable form, with the licence of
# LICENSE.
sed -n 1p "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^Copyright: 2026 the korvus developers$' "$doc/copyright" || fail "the copyright file names no holder"
grep -q '^License: Expat$' "$doc/copyright" && grep -q '^MIT License$' "$source_dir/LICENSE" ||
  fail "the copyright file and LICENSE do not give the same licence"
# The changelog, made from NEWS.md: its newest entry is this version,
# signed by the package's maintainer, with NEWS.md's first item.
changelog=$(gzip -dc "$doc/changelog.gz")
[ "$(dpkg-parsechangelog -l- -S Version <<<"$changelog")" = "$version" ] ||
  fail "the changelog's newest entry is not version $version"
[ "$(dpkg-parsechangelog -l- -S Maintainer <<<"$changelog")" = "$maintainer" ] ||
  fail "the changelog is not signed by the package's maintainer"
first_item=$(sed -n '/^## /,$p' "$source_dir/NEWS.md" | sed -n 's/^- //p' | sed -n 1p)
grep -qF "  * $first_item" <<<"$changelog" || fail "the changelog lacks NEWS.md's item '$first_item'"

for program in "$root"/usr/bin/*; do
  # Debian's hardening: relocations read-only and bound at start, fortified
  # string and memory functions.
  grep -q GNU_RELRO <<<"$(readelf -lW "$program")" || fail "$program has no read-only relocations"
  grep -q BIND_NOW <<<"$(readelf -dW "$program")" || fail "$program is not linked with -z now"
  grep -q '__[a-z_]*_chk' <<<"$(readelf --dyn-syms -W "$program")" ||
    fail "$program uses no fortified function"
done

if command -v lintian >/dev/null; then
  # Pedantic, with the overrides that the package carries and explains;
  # its own temporary files (mldbm-elf-*) go in the scratch folder too.
  TMPDIR="$scratch" lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" \
    >"$scratch/lintian.log" 2>&1 || fail "lintian: $(grep -v 'root privileges' "$scratch/lintian.log")"
else
  fail "lintian is not installed (tools/install-deps.sh installs it)"
fi

# From the root, with a bare environment, in a folder of its own.
cd "$scratch"
run() { env -i PATH=/usr/bin:/bin HOME="$scratch" "$@"; }
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  [ "$(run "$program" --version)" = "$name $version" ] ||
    fail "the packaged $name --version did not print '$name $version'"
done
run "$root/usr/bin/korvus" --output=packaged.wav "$root/usr/share/doc/korvus/demo.kvs" \
  >/dev/null || fail "the packaged korvus could not render the packaged demo"
"$build_dir/korvus" --output=built.wav "$source_dir/examples/demo.kvs" >/dev/null
cmp -s packaged.wav built.wav || fail "the packaged korvus renders the demo differently"
# Without SDL and PulseAudio's client (recommended only), korvus says what to
# install, in a mount namespace where both libraries are hidden, if this
# machine lets us make one.
# (awk reads to the end: an early exit would stop ldconfig with SIGPIPE.)
sdl=$(ldconfig -p | awk '/libSDL2-2.0.so.0 / && !found {print $NF; found = 1}')
pulse=$(ldconfig -p | awk '/libpulse.so.0 / && !found {print $NF; found = 1}')
if [ -n "$sdl" ] && [ -n "$pulse" ] && unshare -m true 2>/dev/null; then
  status=0
  run unshare -m sh -c 'mount --bind /dev/null "$1" && mount --bind /dev/null "$2" && exec "$3" "$4"' \
    sh "$sdl" "$pulse" "$root/usr/bin/korvus" "$root/usr/share/doc/korvus/demo.kvs" \
    </dev/null >/dev/null 2>live.err || status=$?
  [ $status -eq 1 ] && grep -q "live playback cannot start: .*libsdl2-2.0-0.*libpulse0.*--output=FILE.wav" live.err ||
    fail "without SDL and PulseAudio korvus ended with $status and said: $(cat live.err)"
else
  echo "no mount namespace here: the run without SDL and PulseAudio is not checked"
fi
# Without libsndfile, which only FLAC and AIFF files load, korvus starts and
# renders the same WAV, and a FLAC render says what to install and leaves
# nothing.
sndfile=$(ldconfig -p | awk '/libsndfile.so.1 / && !found {print $NF; found = 1}')
if [ -n "$sndfile" ] && unshare -m true 2>/dev/null; then
  status=0
  run unshare -m sh -c 'mount --bind /dev/null "$1" && "$2" --output=bare.wav "$3" >/dev/null &&
    exec "$2" --output=bare.flac "$3"' sh "$sndfile" "$root/usr/bin/korvus" \
    "$root/usr/share/doc/korvus/demo.kvs" </dev/null >/dev/null 2>flac.err || status=$?
  cmp -s bare.wav built.wav || fail "without libsndfile korvus rendered no WAV, or another: $(cat flac.err)"
  [ $status -eq 1 ] && grep -q "cannot write 'bare.flac': .*libsndfile1); install it" flac.err &&
    [ ! -e bare.flac ] ||
    fail "without libsndfile a FLAC render ended with $status and said: $(cat flac.err)"
else
  echo "no mount namespace here: the run without libsndfile is not checked"
fi
exit $failed

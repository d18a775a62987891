#!/usr/bin/env bash
# Builds the .deb of build folder $1 (version $2), checks its fields and
# that it holds what cmake --install puts under /usr, unpacks it into a
# throwaway root, and checks that korvus runs from there with nothing of the
# build tree: each program reports its version, and korvus renders the
# packaged demo to the same bytes as the build's own korvus.
set -euo pipefail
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
# SDL and libpulse by hand, since they are loaded at run time; the others
# from dpkg-shlibdeps.
for package in libsdl2-2.0-0 libpulse0 libsndfile1 libstdc++6 libc6; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done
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

root="$scratch/root"
dpkg -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
  # Nothing that makes the loader or the program look into the tree.
  ! readelf -d "$program" | grep -Eq 'RPATH|RUNPATH' || fail "$program has a library path"
  libraries=$(ldd "$program")
  ! grep -q "not found" <<<"$libraries" || fail "$program lacks libraries: $libraries"
  ! grep -qF -e "$build_dir" -e "$source_dir" <<<"$libraries" ||
    fail "$program loads libraries from the tree: $libraries"
  if grep -qE 'lib(asan|ubsan)' <<<"$libraries"; then
    # The sanitizers keep the names of the sources for their reports.
    echo "$(basename "$program"): a sanitizer build, whose text names its sources"
  elif grep -qaF -e "$build_dir" -e "$source_dir" "$program"; then
    fail "$program names a path of the source or build tree"
  fi
done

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
exit $failed

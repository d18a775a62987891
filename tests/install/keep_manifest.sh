# Sourced by the tests that install from the build folder $build_dir: cmake
# --install and cpack both write install_manifest.txt there, so the one of
# the user's own install is kept aside and put back at the end, with the
# test's scratch folder $scratch removed.
manifest="$build_dir/install_manifest.txt"
kept_manifest=""
if [ -f "$manifest" ]; then
  kept_manifest="$scratch/kept_install_manifest.txt"
  cp -p "$manifest" "$kept_manifest"
fi
put_manifest_back() {
  if [ -n "$kept_manifest" ]; then
    cp -p "$kept_manifest" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$scratch"
}
trap put_manifest_back EXIT

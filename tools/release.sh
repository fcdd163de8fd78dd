#!/usr/bin/env bash
# make release: every build the suite tests, packed for its users, in DIST:
#   lorvink_VERSION_amd64.deb, lorvink-VERSION-linux-x86_64.tar.gz
#   lorvink_VERSION_arm64.deb, lorvink-VERSION-linux-aarch64.tar.gz
#   lorvink-VERSION-linux-s390x.tar.gz
#   lorvink-VERSION-windows-x86.zip, lorvink-VERSION-windows-x86_64.zip
#   lorvink-VERSION-macos-universal.tar.gz
#   lorvink-VERSION-wasm32-wasi.wasm, the module for any WASI runtime
#   lorvink-VERSION-web.html, the page that runs it in a browser
#   SHA256SUMS over all of them
# A build that is missing fails the release, naming it.
#
# usage: release.sh BUILD_DIR DIST_DIR   (after the builds are made)
set -euo pipefail
build=$1 dist=$2
# The .deb records the modes of the files cpack makes.
umask 022

# The build folders, each packing its own archive; the first two make a
# .deb too. The macOS archive is made in the main build folder.
folders=("$build" "$build/linux-aarch64" "$build/linux-s390x" "$build/windows32" "$build/windows64")
with_deb=("$build" "$build/linux-aarch64")

for folder in "${folders[@]}"; do
  if [ ! -f "$folder/CMakeCache.txt" ]; then
    echo "release: $folder was not built (its cross compiler is missing: tools/install-deps.sh installs it)"
    exit 1
  fi
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for made in "$build/macos/lorvink" "$build/wasi/lorvink.wasm" "$build/web/lorvink-$version-web.html"; do
  [ -f "$made" ] || {
    echo "release: $made was not built (Zig, or the web page's packages: tools/install-deps.sh installs them)"
    exit 1
  }
done

rm -rf "$dist"
mkdir -p "$dist"
for folder in "${with_deb[@]}"; do
  (cd "$folder" && cpack -G DEB >/dev/null)
done
for folder in "${folders[@]}"; do
  cmake --build "$folder" --target archive >/dev/null
done
cmake --build "$build" --target macos_archive >/dev/null

# By name, not by pattern: a build folder may still hold archives named as
# an earlier version of this script named them.
cp "$build"/lorvink_*_amd64.deb "$build"/linux-aarch64/lorvink_*_arm64.deb \
   "$build"/lorvink-*-linux-x86_64.tar.gz "$build"/linux-aarch64/lorvink-*-linux-aarch64.tar.gz \
   "$build"/linux-s390x/lorvink-*-linux-s390x.tar.gz \
   "$build"/windows32/lorvink-*-windows-x86.zip "$build"/windows64/lorvink-*-windows-x86_64.zip \
   "$build"/macos/lorvink-*-macos-universal.tar.gz "$build/web/lorvink-$version-web.html" "$dist/"
cp "$build/wasi/lorvink.wasm" "$dist/lorvink-$version-wasm32-wasi.wasm"
(cd "$dist" && LC_ALL=C ls | grep -v '^SHA256SUMS$' | xargs sha256sum > SHA256SUMS)
echo "release: $(cd "$dist" && pwd)"
(cd "$dist" && ls -l --time-style=+ | sed 1d | awk '{printf "  %8d  %s\n", $5, $NF}')

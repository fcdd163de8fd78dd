#!/bin/sh
# The .deb that make package builds passes lintian with no error and no
# warning (the one override it ships says why the tool is static).
# usage: package_lintian.sh SCRATCH_DIR CPACK BUILD_DIR
set -eu
scratch=$1 cpack=$2 build=$3
if ! command -v lintian >/dev/null; then
  echo "lintian is missing (Debian package lintian)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "$build was not built (its cross compiler is missing)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
rm -rf "$scratch"
umask 022
"$cpack" -G DEB -B "$scratch" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$scratch"/*.deb)
status=0
found=$(lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1) || status=$?
# Run as root, lintian warns about that on standard error: not a finding.
found=$(printf '%s\n' "$found" | grep -v '^running with root privileges is not recommended!$' || true)
if [ $status -ne 0 ] || [ -n "$found" ]; then
  printf 'lintian on %s (status %d):\n%s\n' "$deb" $status "$found"
  exit 1
fi
echo "lintian: $(basename "$deb") clean"

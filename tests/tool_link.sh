#!/bin/sh
# The shipped tool links musl's C library and the compiler's helper
# routines, and nothing of the C++ run-time library: the link map names
# every archive member the link took, and the binary's symbols show no C++
# run-time machinery.
# usage: tool_link.sh LINK_MAP TOOL
# A build that made no link map was linked with glibc, where musl for its
# processor is missing: skipped (77), except under CI, which installs it.
set -u
map=$1
tool=$2
if [ ! -f "$map" ]; then
  echo "$tool was not linked with musl: no link map $map (Debian's musl-dev for its processor is missing)"
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi
status=0
members=$(sed -n '/^Archive member included/,/^Discarded input sections/p' "$map" | grep -o '^/[^(]*\.a' | sort -u)
if [ -z "$members" ]; then
  echo "the link map lists no archive member: $map"
  exit 1
fi
for archive in $members; do
  case "$archive" in
    */*-linux-musl/libc.a|*/libgcc.a) echo "took from $archive" ;;
    *) echo "took from an archive it must not: $archive"; status=1 ;;
  esac
done
if grep -qE 'libstdc\+\+|libsupc\+\+|libgcc_eh' "$map"; then
  echo "the link map names the C++ run-time library:"
  grep -E 'libstdc\+\+|libsupc\+\+|libgcc_eh' "$map" | head
  status=1
fi
forbidden=$(nm "$tool" | grep -E ' (__cxa_|__gxx_personality|_Unwind_|_ZSt|_ZNSt|__gnu_cxx|_ZTI|_ZTS|_Znw|_Zdl)' || true)
if [ -n "$forbidden" ]; then
  echo "C++ run-time symbols in the tool:"
  echo "$forbidden" | head
  status=1
fi
if readelf -lW "$tool" | grep -q INTERP; then
  echo "the tool is linked dynamically"
  status=1
fi
exit $status

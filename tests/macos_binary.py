#!/usr/bin/env python3
"""Checks the macOS universal binary, which no machine here can run: its
slices, the system it asks for, what it links, its signature, and that a
second build gives the same bytes.

usage: macos_binary.py UNIVERSAL [--rebuild SOURCE_DIR ZIG ZIG_CACHE WORK_DIR]

Reads the Mach-O headers with Debian's llvm-lipo, llvm-objdump and llvm-nm
(package llvm). With --rebuild, both slices are built again from
SOURCE_DIR in WORK_DIR, at another path, and joined again: the result must
be byte for byte the binary given. A binary that was not built (no Zig, no
llvm-lipo) skips with status 77, except under CI, which installs both.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

SKIPPED = 77
SLICES = {"arm64": "aarch64", "x86_64": "x86_64"}
MINIMUM = (11, 0)
# The C++ run-time library: libc++, libc++abi and the unwinder. Mach-O names
# carry one more leading underscore than the C++ names.
RUNTIME = re.compile(r"^_(__cxa_|__gxx_personality|_Unwind_|_ZNSt|_ZSt|_ZTI|_ZTS|_Znw|_Zdl|_ZNKSt)")


def tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


LIPO = tool("llvm-lipo", "llvm-lipo-14")
OBJDUMP = tool("llvm-objdump", "llvm-objdump-14")
NM = tool("llvm-nm", "llvm-nm-14")


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True, timeout=120).stdout


def load_commands(binary, arch):
    """[(command name, {field: value})] of the slice's load commands."""
    text = run(OBJDUMP, "--macho", "--private-headers", "--arch=" + arch, binary)
    commands = []
    for block in re.split(r"\nLoad command \d+\n", text)[1:]:
        fields = {}
        for line in block.splitlines():
            parts = line.split(None, 1)
            if len(parts) == 2:
                fields.setdefault(parts[0], parts[1].strip())
        commands.append((fields.get("cmd", ""), fields))
    return commands


def check_slice(binary, arch):
    problems = []
    commands = load_commands(binary, arch)
    names = [name for name, _ in commands]
    builds = [fields for name, fields in commands if name == "LC_BUILD_VERSION"]
    if len(builds) != 1 or builds[0].get("platform") != "macos":
        problems.append("%s: no LC_BUILD_VERSION for platform macos" % arch)
    else:
        minimum = tuple(int(x) for x in builds[0]["minos"].split("."))
        if minimum > MINIMUM:
            problems.append("%s: asks for macOS %s, later than %d.%d" % (arch, builds[0]["minos"], *MINIMUM))
    libraries = [fields["name"].split(" (")[0] for name, fields in commands if name == "LC_LOAD_DYLIB"]
    if libraries != ["/usr/lib/libSystem.B.dylib"]:
        problems.append("%s: links %s, not libSystem alone" % (arch, libraries))
    if arch == "arm64" and "LC_CODE_SIGNATURE" not in names:
        problems.append("arm64: no code signature (LC_CODE_SIGNATURE), which Apple silicon requires")
    if "LC_UUID" not in names:
        problems.append("%s: no LC_UUID" % arch)
    symbols = [line.split()[-1] for line in run(NM, "--arch=" + arch, binary).splitlines() if line.split()]
    runtime = sorted(s for s in symbols if RUNTIME.match(s))
    if runtime:
        problems.append("%s: C++ run-time symbols: %s" % (arch, ", ".join(runtime[:8])))
    return problems


# A rebuild compiles the C++ library for a slice whose cache is cold, which
# takes minutes on two busy cores: the bound is for a build that hangs.
REBUILD_BOUND = 1500


def rebuild(source, zig, cache, work):
    """Both slices built again at another path, joined into work/lorvink."""
    shutil.rmtree(work, ignore_errors=True)
    slices = []
    for arch in SLICES.values():
        folder = os.path.join(work, "slice-at-another-path-" + arch)
        subprocess.run(["cmake", "-S", source, "-B", folder, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/macos.cmake" % source, "-DLORVINK_ZIG=" + zig,
                        "-DLORVINK_MACOS_ARCH=" + arch, "-DLORVINK_ZIG_CACHE=" + cache,
                        "-DCMAKE_BUILD_TYPE=Release", "-DLORVINK_OTHER_BUILDS=OFF", "-DLORVINK_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL, timeout=REBUILD_BOUND)
        subprocess.run(["cmake", "--build", folder, "--target", "lorvink"], check=True, stdout=subprocess.DEVNULL,
                       timeout=REBUILD_BOUND)
        slices.append(os.path.join(folder, "lorvink"))
    output = os.path.join(work, "lorvink")
    run(LIPO, "-create", *slices, "-output", output)
    return output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("universal")
    parser.add_argument("--rebuild", nargs=4, metavar=("SOURCE_DIR", "ZIG", "ZIG_CACHE", "WORK_DIR"))
    args = parser.parse_args()
    missing = [what for what, have in (("the binary " + args.universal, os.path.exists(args.universal)),
                                       ("llvm-lipo, llvm-objdump and llvm-nm (Debian package llvm)",
                                        LIPO and OBJDUMP and NM)) if not have]
    if missing:
        print("not checked: %s missing (the Zig compiler comes from tools/install-deps.sh)" % " and ".join(missing))
        return 1 if os.environ.get("CI") else SKIPPED

    problems = []
    archs = run(LIPO, "-archs", args.universal).split()
    if sorted(archs) != sorted(SLICES):
        problems.append("slices %s, not %s" % (archs, sorted(SLICES)))
    for arch in SLICES:
        if arch in archs:
            problems += check_slice(args.universal, arch)
    if args.rebuild:
        again = rebuild(*(os.path.abspath(p) for p in args.rebuild))
        with open(args.universal, "rb") as a, open(again, "rb") as b:
            if a.read() != b.read():
                problems.append("a second build at another path gave other bytes: %s" % again)
            else:
                shutil.rmtree(args.rebuild[3], ignore_errors=True)
    for problem in problems:
        print(problem)
    if not problems:
        print("%s: slices %s, macOS %d.%d or later, libSystem alone, no C++ run-time library, arm64 signed%s"
              % (args.universal, " and ".join(sorted(archs)), *MINIMUM,
                 ", the same bytes from a second build" if args.rebuild else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

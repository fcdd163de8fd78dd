#!/usr/bin/env python3
"""Every function the Windows executables import exists on Windows XP and
Server 2003.

usage: windows_imports.py EXE...

The loader refuses to start a program that imports a single function its
system lacks, on every run, before a line of the tool runs: the tool is
built for subsystem 4.0 so that it starts on those systems, and one
careless import of a newer function (GetFinalPathNameByHandleA came with
Vista) would undo that. A newer function is looked up with GetProcAddress
at first use instead, where the tool can do without it.

A missing executable (its cross compiler is not installed) skips with exit
status 77, except under CI, which installs them.
"""
import os
import struct
import sys

SKIPPED = 77

# The functions each library exports on Windows XP (kernel32, user32, and
# the system's msvcrt, which the MinGW-w64 start-up code uses), as far as
# the two executables need them. __C_specific_handler is the 64-bit
# exception dispatcher of XP x64 and Server 2003 x64.
PRESENT_ON_XP = {
    "kernel32.dll": {
        "CloseHandle", "CreateFileA", "DeleteCriticalSection", "EnterCriticalSection", "ExitProcess",
        "FreeLibrary", "GetCPInfo", "GetCommandLineA", "GetFileInformationByHandle", "GetFileType",
        "GetLastError", "GetModuleFileNameA", "GetModuleHandleA", "GetProcAddress", "GetProcessHeap",
        "GetStartupInfoA", "GetStdHandle", "HeapAlloc", "HeapFree", "InitializeCriticalSection",
        "LeaveCriticalSection", "LoadLibraryA", "ReadFile", "SetEndOfFile", "SetFilePointer", "SetLastError",
        "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualProtect", "VirtualQuery",
        "WriteFile", "__C_specific_handler",
    },
    "user32.dll": {"GetSystemMetrics"},
    "msvcrt.dll": {
        "__getmainargs", "__initenv", "__iob_func", "__p__acmdln", "__p__commode", "__p__fmode",
        "__set_app_type", "__setusermatherr", "_acmdln", "_amsg_exit", "_cexit", "_commode", "_fmode",
        "_initterm", "_iob", "_onexit", "abort", "calloc", "exit", "fprintf", "free", "fwrite", "malloc",
        "memchr", "memcmp", "memcpy", "signal", "strlen", "strncmp", "vfprintf",
    },
}


def imports(path):
    """{library: [function, ...]} from the import table of the PE file."""
    with open(path, "rb") as f:
        data = f.read()
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("%s: not a PE file" % path)
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    wide = struct.unpack_from("<H", data, optional)[0] == 0x20B  # PE32+
    directory = optional + (112 if wide else 96)
    table_rva, _ = struct.unpack_from("<II", data, directory + 8)  # entry 1: imports
    spans = []
    for i in range(sections):
        entry = optional + optional_size + 40 * i
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        spans.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for address, size, raw in spans:
            if address <= rva < address + size:
                return rva - address + raw
        raise SystemExit("%s: address %#x lies in no section" % (path, rva))

    def text(at):
        return data[at:data.index(b"\0", at)].decode("ascii")

    entry_format, entry_size, by_ordinal = ("<Q", 8, 1 << 63) if wide else ("<I", 4, 1 << 31)
    found = {}
    descriptor = offset(table_rva)
    while True:
        lookup, _, _, name, bound = struct.unpack_from("<IIIII", data, descriptor)
        if name == 0:
            return found
        functions = found.setdefault(text(offset(name)).lower(), [])
        at = offset(lookup or bound)
        while True:
            value, = struct.unpack_from(entry_format, data, at)
            if value == 0:
                break
            functions.append("#%d" % (value & 0xFFFF) if value & by_ordinal else text(offset(value & 0x7FFFFFFF) + 2))
            at += entry_size
        descriptor += 20


def main():
    problems, missing = [], []
    for exe in sys.argv[1:]:
        if not os.path.exists(exe):
            missing.append(exe)
            continue
        found = []
        for library, functions in sorted(imports(exe).items()):
            allowed = PRESENT_ON_XP.get(library)
            if allowed is None:
                found.append("%s imports from %s, a library outside the list" % (exe, library))
                continue
            found += ["%s imports %s!%s, which Windows XP lacks (or the list does not name)" % (exe, library, name)
                      for name in functions if name not in allowed]
        print("\n".join(found) if found else "%s: every import is present on Windows XP" % exe)
        problems += found
    if problems:
        return 1
    if missing:
        print("not built: %s" % ", ".join(missing))
        return 1 if os.environ.get("CI") else SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())

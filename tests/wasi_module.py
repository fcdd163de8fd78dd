#!/usr/bin/env python3
"""Checks the WebAssembly module as it ships: a WebAssembly binary, at most
100 KiB, stripped of names and debugging sections, and asking its host for
nothing but WASI preview 1's functions.

usage: wasi_module.py MODULE       (exit 77 when the module was not built,
                                    except under CI, which installs Zig)
"""
import os
import sys

SKIPPED = 77
MOST_BYTES = 100 * 1024
WASI_MODULE = b"wasi_snapshot_preview1"


def leb128(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def name(data, at):
    length, at = leb128(data, at)
    return data[at:at + length], at + length


def sections(data):
    """(id, payload) of each section."""
    at = 8
    while at < len(data):
        kind = data[at]
        size, at = leb128(data, at + 1)
        yield kind, data[at:at + size]
        at += size


def imports(payload):
    """(module, field) of each import."""
    count, at = leb128(payload, 0)
    found = []
    for _ in range(count):
        module, at = name(payload, at)
        field, at = name(payload, at)
        kind = payload[at]
        at += 1
        if kind == 0:  # a function: its type index
            _, at = leb128(payload, at)
        elif kind == 1:  # a table: element type, limits
            at += 1
            flags, at = leb128(payload, at)
            _, at = leb128(payload, at)
            if flags & 1:
                _, at = leb128(payload, at)
        elif kind == 2:  # a memory: limits
            flags, at = leb128(payload, at)
            _, at = leb128(payload, at)
            if flags & 1:
                _, at = leb128(payload, at)
        else:  # a global: value type, mutability
            at += 2
        found.append((module, field))
    return found


def main():
    path = sys.argv[1]
    if not os.path.exists(path):
        print("%s was not built (Zig is missing)" % path)
        return 1 if os.environ.get("CI") else SKIPPED
    with open(path, "rb") as f:
        data = f.read()
    problems = []
    if data[:8] != b"\0asm\x01\0\0\0":
        problems.append("not a WebAssembly binary of version 1")
    if len(data) > MOST_BYTES:
        problems.append("%d bytes, more than %d" % (len(data), MOST_BYTES))
    found = list(sections(data)) if not problems else []
    for kind, payload in found:
        if kind == 0:
            section, _ = name(payload, 0)
            problems.append("a custom section %r is left in: not stripped" % section.decode(errors="replace"))
        if kind == 2:
            for module, field in imports(payload):
                if module != WASI_MODULE:
                    problems.append("imports %s.%s, which no WASI runtime provides"
                                    % (module.decode(errors="replace"), field.decode(errors="replace")))
    for problem in problems:
        print("%s: %s" % (path, problem))
    if not problems:
        print("%s: %d bytes, imports WASI preview 1 alone" % (path, len(data)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

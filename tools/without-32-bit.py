#!/usr/bin/env python3
"""Runs a command as on a machine whose kernel runs no 32-bit programs.

usage: without-32-bit.py COMMAND [ARG ...]

Some x86_64 machines are booted without 32-bit emulation: there, every
32-bit program fails to start. This stands in for such a machine on one that
has it, so both paths of the test run can be tried on either: a seccomp
filter, inherited by every process the command starts, kills any process at
its first 32-bit system call, so no 32-bit program gets anywhere (the probe
the tests use sees SIGSYS), while 64-bit programs run as before.
"""
import ctypes
import os
import struct
import sys

PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
SECCOMP_RET_KILL_PROCESS = 0x80000000
SECCOMP_RET_ALLOW = 0x7FFF0000
AUDIT_ARCH_I386 = 0x40000003
ARCH_OFFSET = 4  # of struct seccomp_data


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().split("\n\n")[1])
    # Classic BPF, one instruction per (code, jump if true, jump if false, k).
    program = [
        (0x20, 0, 0, ARCH_OFFSET),                # load the system call's architecture
        (0x15, 0, 1, AUDIT_ARCH_I386),            # 32-bit x86?
        (0x06, 0, 0, SECCOMP_RET_KILL_PROCESS),   #   then the process ends here
        (0x06, 0, 0, SECCOMP_RET_ALLOW),          # anything else goes through
    ]
    instructions = ctypes.create_string_buffer(b"".join(struct.pack("<HBBI", *i) for i in program))
    fprog = ctypes.create_string_buffer(struct.pack("<HxxxxxxQ", len(program),
                                                    ctypes.addressof(instructions)))
    libc = ctypes.CDLL(None, use_errno=True)
    # Needed to install a filter; dropping privileges (setpriv) still works.
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_NO_NEW_PRIVS)")
    if libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.c_void_p(ctypes.addressof(fprog)), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_SECCOMP)")
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()

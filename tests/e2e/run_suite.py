#!/usr/bin/env python3
"""Runs the end-to-end suite against one built executable and records what
happened to it, so `make test` can say which executables were run.

usage: run_suite.py STATUS_DIR NAME EXE [--windows BITS WINE_DIR | --emulate PROCESSOR | --portable | --wasi]
                    [TEST ...]

With --windows, EXE is a Windows build of BITS bits (32 or 64), run under
wine with a prefix in WINE_DIR. With --emulate, EXE is a Linux build for
another processor, run under qemu's user-mode emulation. With --portable,
EXE is this system's tool built for the portable POSIX path. With --wasi,
EXE is the WebAssembly module, run under Node's WASI by wasi_run.mjs with
the test's folder preopened as ".". A piece that is
missing (the executable was not built, no wine loader for its width, no
qemu) skips the suite with exit status 77 and the reason, except under CI,
where it fails. A machine that runs no 32-bit programs skips the 32-bit
suite everywhere, CI included: the executable was built, and the 64-bit
suite tests the same Win32 layer.

STATUS_DIR/NAME.txt receives the executable and what became of it, with the
reason for every case the suite skipped.

As root on Linux the suite runs in a mount namespace of its own, where the
cases that need a file system of their own mount it: none of it outlives
the suite, however the suite ends. The suite ends with this runner.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

import harness
import machine
import wine

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
SKIPPED = 77
COMPILER_PACKAGES = {32: "g++-mingw-w64-i686", 64: "g++-mingw-w64-x86-64"}
PROCESSORS = {32: "i686", 64: "x86_64"}
QEMU_PACKAGE = "qemu-user-static"
WASI_RUNNER = os.path.join(HERE, "wasi_run.mjs")
IN_CI = bool(os.environ.get("CI"))


class Suite:
    def __init__(self, status_dir, name, exe):
        self.status_path = os.path.join(status_dir, name + ".txt")
        self.name = name
        self.exe = exe
        os.makedirs(status_dir, exist_ok=True)

    def record(self, what, notes=()):
        shown = os.path.relpath(self.exe, TOP) if self.exe.startswith(TOP + os.sep) else self.exe
        with open(self.status_path, "w") as f:
            f.write("%-14s %-30s %s\n" % (self.name, shown, what))
            for note in notes:
                f.write("%-14s %-30s   %s\n" % ("", "", note))

    def not_run(self, what, required=True):
        """Skips the suite for want of something. Under CI, which installs
        everything that is |required|, that is a failure instead."""
        fatal = required and IN_CI
        print("%s suite not run: %s" % (self.name, what), flush=True)
        self.record(what + (" (a failure under CI)" if fatal else ""))
        return 1 if fatal else SKIPPED

    def run(self, env, tests, how):
        """Runs the suite, passing its report through, and records the
        outcome with the reasons for any cases skipped."""
        command = [sys.executable, "-m", "unittest", "-v"] + (tests or ["test_e2e"])
        if private_mounts_possible():
            command = PRIVATE_MOUNTS + command
            env = dict(env, LORVINK_PRIVATE_MOUNTS="1")
        proc = subprocess.Popen(command, env=env, cwd=HERE, stderr=subprocess.PIPE, text=True, errors="replace",
                                preexec_fn=harness.die_with_parent)
        skipped = collections.Counter()
        runner_failures = []
        for line in proc.stderr:
            sys.stderr.write(line)
            match = re.search(r"\.\.\. skipped ['\"](.*)['\"]$", line)
            if match:
                skipped[match.group(1)] += 1
            note = wine.failed_once_note(line)
            if note:
                runner_failures.append(note)
        status = proc.wait()
        sys.stderr.flush()
        self.record("%s: %s" % (how, "passed" if status == 0 else "FAILED"),
                    ["skipped %d: %s" % (n, reason) for reason, n in sorted(skipped.items())] +
                    [failure + " (run again)" for failure in runner_failures])
        return status


PRIVATE_MOUNTS = ["unshare", "--mount", "--propagation", "private", "--"]


def private_mounts_possible():
    """Whether the suite can have a mount namespace of its own: as root on
    Linux, with util-linux's unshare, where the machine allows one."""
    if os.geteuid() != 0 or not sys.platform.startswith("linux") or not shutil.which("unshare"):
        return False
    return subprocess.run(PRIVATE_MOUNTS + ["true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode == 0


def run_windows(suite, bits, wine_dir, tests):
    if not os.path.exists(suite.exe):
        return suite.not_run("not built: the %s MinGW-w64 cross compiler is missing (Debian package %s)"
                             % (PROCESSORS[bits], COMPILER_PACKAGES[bits]))
    if bits == 32:
        runs, why = machine.runs_32_bit_programs(wine_dir)
        if not runs:
            return suite.not_run("built, not run: this machine does not run 32-bit programs (%s)" % why,
                                 required=False)
    if not os.access(wine.LOADERS[bits], os.X_OK):
        return suite.not_run("built, not run: the %d-bit wine loader %s is missing (Debian package %s)"
                             % (bits, wine.LOADERS[bits], wine.PACKAGES[bits]))

    os.makedirs(wine_dir, exist_ok=True)
    env = wine.environment(bits, os.path.join(wine_dir, "prefix"))
    env.update(LORVINK_EXE=suite.exe, LORVINK_RUNNER=wine.LOADERS[bits], LORVINK_WINDOWS_BITS=str(bits),
               LORVINK_HELPERS=os.path.dirname(suite.exe))
    print("Starting %d-bit wine (the first start makes a prefix and takes a while)..." % bits, flush=True)
    try:
        wine.start_session(env)
    except (wine.WineNotReady, subprocess.TimeoutExpired) as e:
        wine.end_session(env)
        print("wine could not start: %s" % e, flush=True)
        suite.record("not run: %d-bit wine could not run a console program: %s" % (bits, e))
        return 1
    try:
        return suite.run(env, tests, "ran under %d-bit wine" % bits)
    finally:
        wine.end_session(env)


def run_emulated(suite, processor, tests):
    if not os.path.exists(suite.exe):
        return suite.not_run("not built: the %s Linux cross compiler is missing (Debian package g++-%s-linux-gnu)"
                             % (processor, processor))
    qemu = shutil.which("qemu-%s-static" % processor)
    if not qemu:
        return suite.not_run("built, not run: qemu-%s-static is missing (Debian package %s)"
                             % (processor, QEMU_PACKAGE))
    env = dict(os.environ, LORVINK_EXE=suite.exe, LORVINK_RUNNER=qemu, LORVINK_EMULATED=processor)
    return suite.run(env, tests, "ran under qemu-%s-static" % processor)


def run_wasi(suite, tests):
    if not os.path.exists(suite.exe):
        return suite.not_run("not built: Zig, which builds it, is missing (tools/install-deps.sh installs it from npm)")
    node = shutil.which("node")
    if not node:
        return suite.not_run("built, not run: node is missing (Debian package nodejs)")
    version = subprocess.run([node, "--version"], capture_output=True, text=True, timeout=60).stdout.strip()
    env = dict(os.environ, LORVINK_EXE=suite.exe, LORVINK_RUNNER="%s --no-warnings --single-threaded-gc %s" % (node, WASI_RUNNER),
               LORVINK_WASI="1")
    return suite.run(env, tests, "ran under Node %s's WASI" % version)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("status_dir")
    parser.add_argument("name")
    parser.add_argument("exe")
    runner = parser.add_mutually_exclusive_group()
    runner.add_argument("--windows", nargs=2, metavar=("BITS", "WINE_DIR"))
    runner.add_argument("--emulate", metavar="PROCESSOR")
    runner.add_argument("--portable", action="store_true")
    runner.add_argument("--wasi", action="store_true")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    suite = Suite(args.status_dir, args.name, os.path.abspath(args.exe))
    if args.windows:
        return run_windows(suite, int(args.windows[0]), os.path.abspath(args.windows[1]), args.tests)
    if args.emulate:
        return run_emulated(suite, args.emulate, args.tests)
    if args.wasi:
        return run_wasi(suite, args.tests)
    if not os.path.exists(suite.exe):
        return suite.not_run("not built")
    env = dict(os.environ, LORVINK_EXE=suite.exe)
    if args.portable:
        env.update(LORVINK_PORTABLE="1")
    return suite.run(env, args.tests, "ran")


if __name__ == "__main__":
    sys.exit(main())

"""End-to-end behaviour of the built executable: console bytes, exit status
and the files left behind."""
import errno
import fcntl
import glob
import os
import random
import re
import resource
import select
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import fuse_fs
import inotify
from harness import (AS_UNPRIVILEGED, DROPS_PRIVILEGE, EMULATED, EXE, HELPERS, IN_CI, LINUX, MODULE, PORTABLE, RUNNER,
                     UNPRIVILEGED_UID, USAGE, WASI, WINDOWS, WINDOWS_BITS, Result, ToolTestCase, bspfile,
                     die_with_parent, is_static, read_line_within, set_mode, size_line, wasm_initial_pages)


def needs(what):
    """Skips a case under WASI, which has no |what|: the module sees only
    regular files and folders below the folder its runner preopens."""
    return unittest.skipIf(WASI, "WASI has no " + what)


NO_PERMISSIONS = "users or permission bits: only the runtime's own refusals count"

def report_pattern_any():
    return re.compile(b"Exception E(InOutError|OutOfMemory) in module [^\\n]+ at [0-9A-F]{8}\\.\\n"
                      b"[^\\r\\n]+\\.\\r\\n\\Z")


LUMP = b'{\n"classname" "world"\n"message" "e2e"\n}\n'

HOLD_OPEN = os.environ.get("LORVINK_HOLD_OPEN", "")
HELD_BOUND = 20  # seconds for the held open to come, and for the run to end after it


class HeldOpen:
    """The tool run under hold_open (tests/helpers/hold_open.cc): its first
    open for writing of a name that may be there already is held, before
    the kernel looks at the name, until go(). |wrap| turns the command into
    the one to start (into a mount namespace, say)."""

    def __init__(self, case, command, cwd=None, wrap=lambda command: command):
        if WINDOWS or WASI or EMULATED or not LINUX:
            case.skipTest("holds a Linux tool's own system calls")
        if not HOLD_OPEN:
            message = "the helper that holds an open (tests/helpers/hold_open.cc) was not built"
            if IN_CI:
                case.fail(message)
            case.skipTest(message)
        ours, theirs = socket.socketpair()
        self.control = ours
        try:
            self.proc = subprocess.Popen(wrap([HOLD_OPEN, str(theirs.fileno())] + command), cwd=cwd,
                                         pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_parent)
        finally:
            theirs.close()
        case.addCleanup(self._end)
        self.case = case

    def _end(self):
        self.control.close()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate(timeout=HELD_BOUND)

    def wait_held(self):
        """Waits for the open to be held; skips the case where this machine
        cannot hold one, fails it where the tool made no such open."""
        said = read_line_within(self.control, HELD_BOUND)
        if said != b"held\n":
            self.control.close()
            out, err = self.proc.communicate(timeout=HELD_BOUND)
            if self.proc.returncode == 125:
                self.case.skipTest("no open can be held here: " + err.decode(errors="replace").strip())
            self.case.fail("the tool made no open for writing to hold (%r, status %d, %r, %r)"
                           % (said, self.proc.returncode, out, err))

    def go(self):
        """Lets the held open go on; returns the run's Result."""
        self.control.sendall(b"go\n")
        out, err = self.proc.communicate(timeout=HELD_BOUND)
        self.case.assertEqual(err.decode(errors="replace"), "", "nothing may go to standard error")
        return Result(self.proc.returncode, out)


# Linux's loop devices (linux/loop.h).
LOOP_CONFIGURE = 0x4C0A
LO_FLAGS_AUTOCLEAR = 4


def loop_device_over(case, path):
    """A loop device whose bytes are the file |path|'s, as `losetup -f
    --show` makes one: its name, its device number and the descriptor this
    process holds it open by. It is bound with autoclear and
    held open by this process only, so the system unbinds it as soon as the
    case lets it go, or the process ends, however it ends. Only loop
    devices already there are tried, so none is made; skips the case where
    none is free, or the system binds none here."""
    backing = os.open(path, os.O_RDWR | os.O_CLOEXEC)
    try:
        for node in sorted(glob.glob("/dev/loop[0-9]*")):
            try:
                device = os.open(node, os.O_RDWR | os.O_CLOEXEC)
            except OSError:
                continue
            # struct loop_config: the file, the block size, a loop_info64
            # whose lo_flags lie 52 bytes in, and 64 bytes kept for later.
            info = bytearray(232)
            struct.pack_into("I", info, 52, LO_FLAGS_AUTOCLEAR)
            config = struct.pack("II", backing, 0) + bytes(info) + bytes(64)
            try:
                fcntl.ioctl(device, LOOP_CONFIGURE, config)
            except OSError as e:
                os.close(device)
                if e.errno == errno.EBUSY:
                    continue  # bound already
                case.skipTest("this system binds no loop device here: %s" % e.strerror)
            case.addCleanup(os.close, device)
            return node, os.fstat(device).st_rdev, device
    finally:
        os.close(backing)
    case.skipTest("no free loop device")


class UsageTest(ToolTestCase):
    def test_no_argument_prints_usage(self):
        for args in ([], [""], ["", ""]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual((result.status, result.out), (0, USAGE))
                self.assertEqual(self.listing(), [])


class DumpTest(ToolTestCase):
    def test_dumps_lump_beside_input(self):
        self.write("maps/e1m1.bsp", bspfile.bsp(LUMP))
        result = self.run_tool("maps/e1m1.bsp")
        self.assertDumped(result, "maps/e1m1.txt", LUMP)

    def test_empty_argument_before_path_is_skipped(self):
        self.write("m.bsp", bspfile.bsp(LUMP))
        result = self.run_tool("", "m.bsp", "ignored.bsp")
        self.assertDumped(result, "m.txt", LUMP)

    def test_every_byte_value_copied_unchanged(self):
        lump = bytes(range(256)) * 3 + b"\r\n\n\r\x00\x1a"
        data = bspfile.bsp(lump, offset=130, other_lumps=False)
        data = data[:124] + b"junk!!" + lump + b"after"
        self.write("all.bsp", data)
        result = self.run_tool("all.bsp")
        self.assertDumped(result, "all.txt", lump, offset=130)
        self.assertEqual(self.read("all.bsp"), data)

    def test_empty_lump_empties_existing_output(self):
        self.write("m.bsp", bspfile.bsp(b""))
        self.write("m.txt", b"old contents")
        result = self.run_tool("m.bsp")
        self.assertEqual((result.status, result.out), (0, size_line(0, 124)))
        self.assertEqual(self.read("m.txt"), b"")

    def test_output_path_rule(self):
        # (input, output): the extension goes, '/' ends a folder.
        cases = [("e1m1", "e1m1.txt"), ("e1m1.", "e1m1.txt"),
                 ("archive.old.bsp", "archive.old.txt"),
                 ("maps.old/e1m1", "maps.old/e1m1.txt")]
        for source, target in cases:
            with self.subTest(source=source):
                self.write(source, bspfile.bsp(LUMP))
                result = self.run_tool(source)
                self.assertEqual(result.status, 0, result.out)
                self.assertEqual(self.read(target), LUMP)
        self.assertFalse(self.exists("maps.txt"))

    def test_dot_slash_name_stays_in_its_folder(self):
        self.write("w/e1m1", bspfile.bsp(LUMP))
        os.makedirs(self.path("v"))
        for arg, cwd in (("./e1m1", "w"), ("../w/e1m1", "v")):
            with self.subTest(arg=arg):
                result = self.run_tool(arg, cwd=self.path(cwd))
                if WASI and arg.startswith(".."):
                    # The runner gives the module the folder it starts in, and
                    # nothing above it: the runtime denies the access.
                    self.assertFailure(result, "File access denied")
                    continue
                self.assertDumped(result, "w/e1m1.txt", LUMP)
        self.assertFalse(self.exists("w/.txt"))
        self.assertFalse(self.exists("..txt"))

    def test_other_versions_are_left_alone(self):
        for version in (30, -1, -2147483648, 0, 28):
            with self.subTest(version=version):
                data = bspfile.bsp(LUMP, version=version)
                self.write("v.bsp", data)
                result = self.run_tool("v.bsp")
                self.assertEqual(result.status, 0)
                self.assertEqual(result.out, b"Wrong bsp version, expected 29 found %d\r\n" % version)
                self.assertFalse(self.exists("v.txt"))
                self.assertEqual(self.read("v.bsp"), data)

    def test_lumps_of_whole_pages(self):
        # Lumps of exactly a WebAssembly page (64 KiB), a byte either side of
        # it, and 1 MiB: each gets memory of its own whole, on every build.
        for length in (65535, 65536, 65537, 1 << 20):
            with self.subTest(length=length):
                lump = bytes(range(251)) * (length // 251) + bytes(range(length % 251))
                self.write("m.bsp", bspfile.bsp(lump, other_lumps=False))
                result = self.run_tool("m.bsp")
                self.assertDumped(result, "m.txt", lump)

    def test_long_path_to_existing_map(self):
        parts = ["folder%03d_%s" % (i, "x" * 40) for i in range(7)]
        rel = "/".join(parts + ["map.bsp"])
        self.assertGreater(len(rel), 300)
        self.write(rel, bspfile.bsp(LUMP))
        result = self.run_tool(rel)
        if WINDOWS:
            # Over MAX_PATH: the system's own answer, ERROR_FILENAME_EXCED_RANGE.
            self.assertFailure(result, "I/O error 206")
            return
        self.assertDumped(result, rel[:-4] + ".txt", LUMP)


class FailureTest(ToolTestCase):
    """Each failure: the lines before it, the report, status 1, and the
    input and any existing output left as they were."""

    def check(self, name, data, message, before=b"", arg=None, output_before=None):
        if data is not None:
            self.write(name, data)
        if output_before is not None:
            self.write(name.rsplit(".", 1)[0] + ".txt", output_before)
        result = self.run_tool(arg or name)
        location = self.assertFailure(result, message, before)
        if data is not None:
            self.assertEqual(self.read(name), data, "the input is never changed")
        output = name.rsplit(".", 1)[0] + ".txt"
        if output_before is None:
            self.assertFalse(self.exists(output) and output != name)
        else:
            self.assertEqual(self.read(output), output_before)
        return location

    def test_missing_file(self):
        self.check("none.bsp", None, "File not found")

    def test_missing_folder(self):
        self.check("none/e1m1.bsp", None, "Invalid filename")

    def test_file_as_folder(self):
        self.write("plain", b"x")
        self.check("plain/e1m1.bsp", None, "Invalid filename")

    def test_short_header_prints_nothing_before_report(self):
        for size in (0, 1, 123):
            with self.subTest(size=size):
                self.check("short.bsp", bspfile.bsp(LUMP)[:size], "Read beyond end of file")

    def test_lump_past_end(self):
        data = bspfile.bsp(LUMP, length=100000, other_lumps=False)
        self.check("past.bsp", data, "Read beyond end of file", size_line(100000, 124),
                   output_before=b"keep me")

    def test_offset_past_end(self):
        data = bspfile.bsp(LUMP, offset=1 << 30)
        self.check("far.bsp", data, "Read beyond end of file", size_line(len(LUMP), 1 << 30))

    def test_negative_offset(self):
        data = bspfile.bsp(LUMP, offset=-1)
        self.check("neg.bsp", data, "I/O error 131", size_line(len(LUMP), -1))

    def test_negative_length(self):
        for length in (-1, -2147483648):
            with self.subTest(length=length):
                data = bspfile.bsp(LUMP, length=length)
                self.check("neglen.bsp", data, "Read beyond end of file", size_line(length, 124))

    def test_directory_as_input(self):
        os.makedirs(self.path("dir.bsp"))
        self.check("dir.bsp", None, "File access denied")

    def test_txt_input_is_never_replaced(self):
        data = bspfile.bsp(LUMP)
        self.check("map.txt", data, "File access denied", size_line(len(LUMP), 124))

    def test_output_linked_to_input_is_refused(self):
        if WINDOWS:
            self.skipTest("symbolic links: POSIX only")
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        os.symlink("m.bsp", self.path("m.txt"))
        result = self.run_tool("m.bsp")
        self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
        self.assertEqual(self.read("m.bsp"), data)
        os.remove(self.path("m.txt"))
        os.link(self.path("m.bsp"), self.path("m.txt"))
        result = self.run_tool("m.bsp")
        self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
        self.assertEqual(self.read("m.bsp"), data)

    def test_output_of_the_maps_size_and_first_bytes_is_taken_for_the_map(self):
        # Where a file system shows one file under two numbers (FUSE without
        # use_ino, an overlay's layers), only its bytes tell an output name
        # that leads to the map: an existing output of exactly the map's
        # size whose first bytes are the map's is refused as the map, here
        # a copy of it. An earlier dump holds only the lump, which is smaller.
        data = bspfile.bsp(LUMP)
        other_header = bspfile.bsp(LUMP, version=30)
        cases = [("a copy of the map", data, True), ("the map's size, another header", other_header, False),
                 ("an earlier dump", LUMP, False)]
        for what, existing, refused in cases:
            with self.subTest(output=what):
                self.write("m.bsp", data)
                self.write("m.txt", existing)
                result = self.run_tool("m.bsp")
                if refused:
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                    self.assertEqual(self.read("m.txt"), existing)
                else:
                    self.assertDumped(result, "m.txt", LUMP)
                self.assertEqual(self.read("m.bsp"), data)

    def test_link_that_leads_nowhere_is_refused(self):
        # Nothing is created through a link: a link at the output's name
        # whose target is missing is refused, as cp refuses to write through
        # one, and the target is not made, whatever the umask (a file made
        # read-only by a umask of 0222 would otherwise be refused on its own
        # descriptor, and left behind).
        if WINDOWS:
            self.skipTest("symbolic links: POSIX only")
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        for target in ("made.txt", "missing-folder/made.txt"):
            for mask in (0o022, 0o222):
                with self.subTest(target=target, umask=oct(mask)):
                    if self.exists("m.txt"):
                        os.remove(self.path("m.txt"))
                    os.symlink(target, self.path("m.txt"))
                    result = self.run_tool("m.bsp", preexec=lambda mask=mask: os.umask(mask))
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                    self.assertEqual(self.listing(), ["m.bsp", "m.txt"])
                    self.assertEqual(os.readlink(self.path("m.txt")), target)
                    self.assertEqual(self.read("m.bsp"), data)

    @needs(NO_PERMISSIONS)
    def test_read_only_input(self):
        # A map that grants write permission to nobody is marked read-only,
        # and the mark holds for root as for anyone.
        data = bspfile.bsp(LUMP)
        for user, unprivileged in self.as_users():
            with self.subTest(user=user):
                home = self.home(unprivileged)
                self.write(home + "ro.bsp", data, mode=0o444)
                result = self.run_tool("ro.bsp", unprivileged=unprivileged)
                self.assertFailure(result, "File access denied")
                self.assertFalse(self.exists(home + "ro.txt"))
                self.assertEqual(self.read(home + "ro.bsp"), data)

    @needs(NO_PERMISSIONS)
    def test_read_only_output(self):
        data = bspfile.bsp(LUMP)
        for user, unprivileged in self.as_users():
            with self.subTest(user=user):
                home = self.home(unprivileged)
                self.write(home + "m.bsp", data, mode=0o666)
                self.write(home + "m.txt", b"protected", mode=0o444)
                result = self.run_tool("m.bsp", unprivileged=unprivileged)
                self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                self.assertEqual(self.read(home + "m.txt"), b"protected")

    @needs(NO_PERMISSIONS)
    def test_map_this_user_may_not_write(self):
        # Another user's map, readable by all, writable by its owner alone:
        # refused as the Windows tool refuses a map it may not open for
        # writing.
        if not DROPS_PRIVILEGE:
            self.skipTest("needs root and setpriv, to run as another user than the map's")
        data = bspfile.bsp(LUMP)
        self.write("user/m.bsp", data, mode=0o644)
        result = self.run_tool("m.bsp", unprivileged=True)
        self.assertFailure(result, "File access denied")
        self.assertFalse(self.exists("user/m.txt"))

    @needs(NO_PERMISSIONS)
    def test_names_planted_in_a_shared_folder(self):
        # A sticky folder others may write (/tmp), where the map and then
        # the output's name were planted: a name that belongs to neither
        # the tool's user nor the folder's owner is refused, whatever it is
        # (a link to a file only root may write, a file, a FIFO), and so is
        # a hard link, whoever owns it (where fs.protected_hardlinks is
        # off, any user may link root's files there; root makes it here),
        # each left as it is; other names of the tool's user or of the
        # folder's owner are taken. Every link of a chain is judged so: a
        # link in the folder reached by root's own m.txt elsewhere (in the
        # case's own folder, where root runs the tool) is refused as the
        # output's own name would be. The tool's own rule, whatever Linux's
        # fs.protected_* settings say: they are never changed here, and on
        # a machine where they are off only the tool refuses.
        if WINDOWS:
            self.skipTest("owners and sticky folders: POSIX only")
        data = bspfile.bsp(LUMP)
        me, nobody = os.geteuid(), UNPRIVILEGED_UID
        # (the folder's owner, its mode, who plants m.txt, what it is, who
        # runs the tool, refused). The folder's group is the planter's.
        cases = [(0, 0o1777, nobody, "a link to a root-only file", 0, True),
                 (0, 0o1777, nobody, "a file", 0, True),
                 (0, 0o1777, nobody, "a FIFO", 0, True),
                 (0, 0o1770, nobody, "a file", 0, True),
                 (0, 0o1777, 0, "a hard link to a root-only file", 0, True),
                 (0, 0o1777, 0, "a link to a root-only file", 0, False),
                 (0, 0o1777, 0, "a file", 0, False),
                 (nobody, 0o1777, nobody, "a link to a root-only file", 0, False),
                 (nobody, 0o1777, nobody, "a link to its own file", nobody, False),
                 (0, 0o1777, nobody, "a link to a root-only file, reached by root's link", 0, True),
                 (0, 0o1777, 0, "a link to a root-only file, reached by root's link", 0, False)]
        if not DROPS_PRIVILEGE:
            # No other user to plant anything: this user's own link in a
            # sticky folder of its own.
            cases = [(me, 0o1777, me, "a link to its own file", me, False)]
        for number, (owner, mode, planter, what, runner, refused) in enumerate(cases):
            with self.subTest(folder="%o of %d" % (mode, owner), planted=what, by=planter, run_by=runner):
                case = self.path("case-%d" % number)
                os.mkdir(case, 0o755)
                root_only = os.path.join(case, "root-only")
                os.mkdir(root_only, 0o700)
                existing = os.path.join(root_only, "existing")
                with open(existing, "wb") as f:
                    f.write(b"root's own")
                shared = os.path.join(case, "shared")
                os.mkdir(shared, 0o700)
                held = os.open(shared, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
                self.addCleanup(os.close, held)
                chain = what.endswith("reached by root's link")
                plant = {"a link to a root-only file": 'ln -s "$0" m.txt', "a file": "printf planted > m.txt",
                         "a link to a root-only file, reached by root's link": 'ln -s "$0" dump.txt',
                         "a hard link to a root-only file": 'ln "$0" m.txt', "a FIFO": "mkfifo -m 666 m.txt",
                         "a link to its own file": "printf mine > mine.txt && ln -s mine.txt m.txt"}[what]
                planting = ["sh", "-c", "cat > m.bsp && " + plant, existing]
                if planter == me:
                    # While the folder is this user's alone.
                    subprocess.run(planting, cwd=shared, input=data, check=True, timeout=20)
                os.fchown(held, owner, os.getegid() if planter == me else planter)
                os.fchmod(held, mode)
                if planter != me:
                    subprocess.run(["setpriv", "--reuid=%d" % planter, "--regid=%d" % planter, "--clear-groups",
                                    "--"] + planting, cwd=shared, input=data, check=True, timeout=20)
                if chain:
                    # Root's own, in root's own folder, and relative.
                    self.write("case-%d/m.bsp" % number, data)
                    os.symlink(os.path.join("shared", "dump.txt"), os.path.join(case, "m.txt"))
                result = self.run_tool("m.bsp", cwd=case if chain else shared, unprivileged=runner != me, timeout=20)
                target = {"a link to a root-only file": existing, "a hard link to a root-only file": existing,
                          "a link to a root-only file, reached by root's link": existing,
                          "a file": "m.txt", "a link to its own file": "mine.txt"}.get(what)
                written = None
                if target is not None:
                    with open(os.open(target, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=held), "rb") as f:
                        written = f.read()
                if refused:
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                    self.assertEqual(written, {"a file": b"planted", "a FIFO": None}.get(what, b"root's own"))
                else:
                    self.assertEqual((result.status, result.out), (0, size_line(len(LUMP), 124)))
                    self.assertEqual(written, LUMP)
                self.assertEqual(os.lstat("dump.txt" if chain else "m.txt", dir_fd=held).st_uid, planter)
                with open(os.open("m.bsp", os.O_RDONLY | os.O_NOFOLLOW, dir_fd=held), "rb") as f:
                    self.assertEqual(f.read(), data)

    @needs(NO_PERMISSIONS)
    def test_link_another_user_planted_in_a_shared_folder(self):
        # A sticky folder open to all, where the unprivileged user planted
        # the map, and at the output's name a link to a name of its choice
        # in a folder only root may write, where nothing stands yet. Root's
        # run refuses to write through the link, so nothing of that user's
        # is made there, owned by root. The tool's own refusal, whatever
        # fs.protected_symlinks says (it is read, never written): in a
        # sticky folder of that user's own, the kernel lets root follow the
        # user's links even where the setting is on.
        if WINDOWS:
            self.skipTest("symbolic links: POSIX only")
        if not DROPS_PRIVILEGE:
            self.skipTest("needs root and setpriv, for another user to plant the link")
        data = bspfile.bsp(LUMP)
        as_nobody = ["setpriv", "--reuid=%d" % UNPRIVILEGED_UID, "--regid=%d" % UNPRIVILEGED_UID, "--clear-groups",
                     "--", "sh", "-c", 'cat > m.bsp && ln -s "$0" m.txt']
        for owner in (0, UNPRIVILEGED_UID):
            with self.subTest(shared_folder_owner=owner):
                case = self.path("owner-%d" % owner)
                os.mkdir(case, 0o755)
                root_only = os.path.join(case, "root-only")
                os.mkdir(root_only, 0o700)
                shared = os.path.join(case, "shared")
                os.mkdir(shared, 0o700)
                held = os.open(shared, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
                self.addCleanup(os.close, held)
                os.fchown(held, owner, owner)
                os.fchmod(held, 0o1777)
                chosen = os.path.join(root_only, "chosen")
                subprocess.run(as_nobody + [chosen], cwd=shared, input=data, check=True, timeout=20)
                result = self.run_tool("m.bsp", cwd=shared, timeout=20)
                self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                self.assertEqual(os.listdir(root_only), [], "nothing made through the link")
                planted = os.open("m.bsp", os.O_RDONLY | os.O_NOFOLLOW, dir_fd=held)
                with os.fdopen(planted, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_output_that_may_be_written_but_not_read(self):
        # The tool only writes its output, so an existing file that grants
        # writing but not reading is replaced, whoever runs the tool.
        if WINDOWS:
            self.skipTest("the Windows tool opens its output for reading and writing, as its create call does")
        data = bspfile.bsp(LUMP)
        for user, unprivileged in self.as_users():
            with self.subTest(user=user):
                home = self.home(unprivileged)
                self.write(home + "m.bsp", data, mode=0o666)
                self.write(home + "m.txt", b"old contents", mode=0o222)
                result = self.run_tool("m.bsp", unprivileged=unprivileged)
                self.assertEqual((result.status, result.out), (0, size_line(len(LUMP), 124)))
                if os.geteuid() != 0:
                    self.chmod(home + "m.txt", 0o666)
                self.assertEqual(self.read(home + "m.txt"), LUMP)

    def test_missing_map_in_the_root_folder(self):
        result = self.run_tool("/missing-lorvink-e2e.bsp")
        self.assertFailure(result, "File not found")

    def test_locations_identify_the_step(self):
        missing = self.check("none.bsp", None, "File not found")
        self.assertEqual(missing, self.check("none.bsp", None, "File not found"))
        short = self.check("s.bsp", b"abc", "Read beyond end of file")
        past = self.check("p.bsp", bspfile.bsp(LUMP, length=9999, other_lumps=False),
                          "Read beyond end of file", size_line(9999, 124))
        seek = self.check("n.bsp", bspfile.bsp(LUMP, offset=-1), "I/O error 131",
                          size_line(len(LUMP), -1))
        self.assertEqual(len({missing, short, past, seek}), 4)
        if WASI:
            # No code addresses: the fixed numbers the README gives, 0x10
            # times the step's place in a run.
            self.assertEqual((missing, short, seek, past), (b"00000040", b"00000050", b"00000090", b"000000A0"))


@unittest.skipIf(WINDOWS, "the Windows tool opens the map for reading and writing, and the system refuses that")
@needs(NO_PERMISSIONS)
class WriteVerdictTest(ToolTestCase):
    """The map is refused where the system would refuse to open it for
    writing, as the system itself answers for the very file opened: file
    attributes, access control lists, and not a guess from the mode bits.
    The map is still only read."""

    def chattr(self, flag, name):
        """Sets the attribute |flag| (i: immutable, a: append-only) on the
        file, taken off again at the end; skips where it cannot be set."""
        if not LINUX or os.geteuid() != 0 or shutil.which("chattr") is None:
            self.skipTest("chattr, as root on Linux")
        path = self.path(name)
        done = subprocess.run(["chattr", "+" + flag, path], capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            self.skipTest("this file system takes no chattr +%s: %s" % (flag, done.stderr.strip()))
        self.addCleanup(subprocess.run, ["chattr", "-" + flag, path], check=False, timeout=20)

    def test_attributes_that_refuse_writing(self):
        # Immutable and append-only maps: an open for reading and writing
        # fails with EPERM on both, so both are refused, root or not. They
        # lie on a tmpfs of the case's own (Linux's takes both attributes
        # since 6.0), so a suite killed halfway leaves no file behind that
        # cannot be removed.
        if not LINUX or os.geteuid() != 0 or shutil.which("chattr") is None:
            self.skipTest("chattr, as root on Linux")
        self.mount_tmpfs("attributes", "1m")
        cases = [("i", "immutable"), ("a", "append-only")]
        for flag, name in cases:
            with self.subTest(attribute=name):
                if flag == "a" and PORTABLE:
                    self.skipTest("the portable path reads append-only from st_flags, which Linux's stat lacks")
                data = bspfile.bsp(LUMP)
                map_name = "attributes/%s.bsp" % name
                self.write(map_name, data, mode=0o666)
                self.chattr(flag, map_name)
                result = self.run_tool(map_name)
                self.assertFailure(result, "File access denied")
                self.assertFalse(self.exists("attributes/%s.txt" % name))
                self.assertEqual(self.read(map_name), data)

    def test_access_control_lists(self):
        # As another user than the map's owner: an entry that denies this
        # user writing refuses a map whose mode lets others write, and one
        # that grants it accepts a map whose mode does not.
        if not DROPS_PRIVILEGE or shutil.which("setfacl") is None:
            self.skipTest("needs root, setpriv and setfacl (Debian package acl), to run as another user")
        cases = [("denied", 0o666, "r--", False), ("granted", 0o644, "rw-", True)]
        for name, mode, entry, dumps in cases:
            with self.subTest(acl=name):
                data = bspfile.bsp(LUMP)
                # The entry is set in the test's folder, and the map then
                # renamed into the user's.
                self.write(name + ".bsp", data, mode=mode)
                subprocess.run(["setfacl", "-m", "u:%d:%s" % (UNPRIVILEGED_UID, entry), self.path(name + ".bsp")],
                               check=True, timeout=20)
                os.rename(self.path(name + ".bsp"), os.path.join(self.user_dir(), name + ".bsp"))
                result = self.run_tool(name + ".bsp", unprivileged=True)
                if dumps:
                    self.assertDumped(result, "user/%s.txt" % name, LUMP)
                else:
                    self.assertFailure(result, "File access denied")
                    self.assertFalse(self.exists("user/%s.txt" % name))
                self.assertEqual(self.read("user/%s.bsp" % name), data)

    @unittest.skipUnless(LINUX, "inotify is Linux's")
    def test_the_map_is_never_closed_as_written(self):
        # Whoever re-runs the tool when a map is saved (inotifywait -e
        # close_write, entr) would loop for ever if the tool's own run looked
        # like a save: the map is opened to read only, and an output name
        # that leads to the map is refused before anything opens it for
        # writing. (map, how m.txt leads to it, or None)
        cases = [("m.bsp", None), ("m.txt", "is the map"), ("m.bsp", "hard link"), ("m.bsp", "symbolic link")]
        for map_name, output in cases:
            with self.subTest(map=map_name, output=output):
                for name in ("m.bsp", "m.txt"):
                    if self.exists(name):
                        os.remove(self.path(name))
                data = bspfile.bsp(LUMP)
                self.write(map_name, data)
                if output == "hard link":
                    os.link(self.path("m.bsp"), self.path("m.txt"))
                elif output == "symbolic link":
                    os.symlink("m.bsp", self.path("m.txt"))
                with inotify.Watch(self.path(map_name), inotify.IN_CLOSE_WRITE | inotify.IN_CLOSE_NOWRITE) as watch:
                    result = self.run_tool(map_name)
                    events = watch.events()
                if output is None:
                    self.assertDumped(result, "m.txt", LUMP)
                else:
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                    self.assertEqual(self.read(map_name), data)
                self.assertIn(inotify.IN_CLOSE_NOWRITE, events, "the watch saw the map closed")
                self.assertNotIn(inotify.IN_CLOSE_WRITE, events)


@unittest.skipUnless(LINUX and not WINDOWS, "leases are Linux's")
class LeaseTest(ToolTestCase):
    """A file under a lease (how file servers hand out oplocks and
    delegations): the tool's open asks the holder to let go, and waits for
    it, as any program's open does."""

    HOLDER = r"""
import fcntl, os, signal, sys
path, kind = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_RDONLY if kind == "read" else os.O_RDWR)
broken = []
def let_go(signum, frame):
    broken.append(signum)
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
signal.signal(signal.SIGIO, let_go)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK if kind == "read" else fcntl.F_WRLCK)
print("held", flush=True)
sys.stdin.read()
print("let go" if broken else "never asked", flush=True)
"""

    BOUND = 20  # seconds; the kernel itself would break the lease after 45

    def test_files_under_a_lease(self):
        # A read lease on the output, broken by the tool's open for writing;
        # a write lease on the map, broken by any open.
        for name, kind in (("m.txt", "read"), ("m.bsp", "write")):
            with self.subTest(leased=name):
                data = bspfile.bsp(LUMP)
                self.write("m.bsp", data)
                self.write("m.txt", b"old contents")
                holder = subprocess.Popen([sys.executable, "-c", self.HOLDER, self.path(name), kind],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    line = read_line_within(holder.stdout, self.BOUND)
                    if line != b"held\n":
                        self.skipTest("no lease could be taken here: %r" % holder.stderr.read1(4096))
                    result = self.run_tool("m.bsp", timeout=self.BOUND)
                    holder.stdin.close()
                    said = read_line_within(holder.stdout, self.BOUND)
                finally:
                    holder.kill()
                    holder.wait(self.BOUND)
                self.assertEqual(said, b"let go\n", "the holder was asked to let go")
                self.assertDumped(result, "m.txt", LUMP)
                self.assertEqual(self.read("m.bsp"), data)


@unittest.skipUnless(LINUX and not WINDOWS and not WASI, "FUSE is Linux's")
class FuseTestCase(ToolTestCase):
    """Cases on the FUSE test file system (fuse_fs.py), which takes root.
    Each mount has a folder of root's own: the backing folder, with the
    files the case puts there, and the mount point beside it."""

    BOUND = fuse_fs.BOUND  # seconds for a run

    def mount(self, mode, files, *extra, label="fuse"):
        """Mounts the helper in |mode| over a new backing folder holding
        |files| ({name: bytes}); returns the mount and the backing folder."""
        case = self.path(label)
        os.mkdir(case, 0o755)
        backing = os.path.join(case, "backing")
        os.mkdir(backing, 0o755)
        os.mkdir(os.path.join(case, "mounted"), 0o755)
        for name, data in files.items():
            with open(os.path.join(backing, name), "wb") as f:
                f.write(data)
        try:
            fs = fuse_fs.FuseMount(mode, backing, os.path.join(case, "mounted"), *extra)
        except fuse_fs.Unavailable as e:
            self.skipTest(str(e))
        self.addCleanup(fs.stop)
        return fs, backing

    def dump_leaving_map(self, fs, map_path, data, user):
        """Dumps m.bsp inside the mount as |user|, watching the map: the
        map must still hold |data| and never have been closed after a
        write. The run's Result and the watch's events."""
        with inotify.Watch(map_path, inotify.IN_CLOSE_WRITE | inotify.IN_CLOSE_NOWRITE) as watch:
            result = self.run_inside(fs, "m.bsp", unprivileged=user == "unprivileged")
            fs.stop()  # every file the helper held is closed
            events = watch.events()
        with open(map_path, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertNotIn(inotify.IN_CLOSE_WRITE, events)
        return result, events

    def run_inside(self, fs, *args, unprivileged=False, cwd=None, stdout=subprocess.PIPE):
        """Runs the tool inside the mount's namespace, in |cwd| or the mount
        point."""
        command = self.command(*args)
        if unprivileged:
            command = ["setpriv", "--reuid=%d" % UNPRIVILEGED_UID, "--regid=%d" % UNPRIVILEGED_UID,
                       "--clear-groups", "--"] + self.command(*args, exe=self.copy_exe(MODULE))
        proc = subprocess.run(fs.inside(command, cwd=cwd), stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=self.BOUND)
        self.assertEqual(proc.stderr.decode(errors="replace"), "", "nothing may go to standard error")
        return Result(proc.returncode, proc.stdout)


class NonBlockingFileSystemTest(FuseTestCase):
    """A file system that honours non-blocking mode on regular files (FUSE
    lets one), answering EAGAIN while poll() calls the file ready. The tool
    opens only a FIFO non-blocking, so such a file is read and written as
    any file, by every build."""

    def test_regular_files_that_answer_try_again(self):
        # (what stands at the output's name): nothing yet, an existing
        # output, and, beside a map in a plain folder, a link to an existing
        # file on the file system.
        for existing in (None, "m.txt", "link"):
            with self.subTest(existing=existing):
                data = bspfile.bsp(LUMP)
                files = {} if existing is None else {existing if existing != "link" else "target": b"old text"}
                fs, backing = self.mount("nonblocking", dict(files, **{"m.bsp": data}),
                                         label="existing-%s" % existing)
                if existing == "link":
                    plain = self.path("plain-folder")
                    os.mkdir(plain, 0o755)
                    with open(os.path.join(plain, "m.bsp"), "wb") as f:
                        f.write(data)
                    os.symlink(os.path.join(fs.mountpoint, "target"), os.path.join(plain, "m.txt"))
                    result = self.run_inside(fs, "m.bsp", cwd=plain)
                    output = os.path.join(backing, "target")
                else:
                    result = self.run_inside(fs, "m.bsp")
                    output = os.path.join(backing, "m.txt")
                self.assertEqual((result.status, result.out), (0, size_line(len(LUMP), 124)))
                with open(output, "rb") as f:
                    self.assertEqual(f.read(), LUMP)

    def test_standard_output_briefly_not_ready(self):
        # Standard output is the caller's, and stays non-blocking: the write
        # of the text at the end pauses between tries while the file says
        # "try again", goes through once it is ready, and gives up once it
        # has been told so for 5 s with nothing moved (that last write's
        # failure is not reported, as ever: status 0 and nothing written).
        for not_ready_for, written in (("1500", size_line(len(LUMP), 124)), (None, b"")):
            with self.subTest(not_ready_for_ms=not_ready_for):
                extra = [not_ready_for] if not_ready_for else []
                fs, backing = self.mount("nonblocking", {"m.bsp": bspfile.bsp(LUMP)}, *extra,
                                         label="stdout-%s" % not_ready_for)
                out = os.open(fs.path("out"), os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK, 0o644)
                try:
                    result = self.run_inside(fs, "m.bsp", stdout=out)
                finally:
                    os.close(out)
                self.assertEqual(result.status, 0)
                with open(os.path.join(backing, "out"), "rb") as f:
                    self.assertEqual(f.read(), written)
                with open(os.path.join(backing, "m.txt"), "rb") as f:
                    self.assertEqual(f.read(), LUMP)


class NumbersThatSayNothingTest(FuseTestCase):
    """A file system that gives each name a number of its own (FUSE
    without use_ino, as sshfs shows an SFTP server's files): a hard link to
    the map shows another number than the map, and only its size and bytes
    tell it is the map."""

    def test_output_hard_linked_to_the_map(self):
        data = bspfile.bsp(LUMP * 20)
        lump_size = len(LUMP) * 20
        # (what stands at m.txt, who runs the tool, refused): the map's
        # bytes are never changed, and it is never opened for writing.
        cases = [("a hard link to the map", "root", True), ("a hard link to the map", "unprivileged", True),
                 ("nothing", "root", False), ("an earlier dump", "root", False),
                 ("the map's size, other bytes", "root", False)]
        for what, user, refused in cases:
            if user == "unprivileged" and not DROPS_PRIVILEGE:
                continue
            with self.subTest(output=what, user=user):
                files = {"m.bsp": data}
                if what == "an earlier dump":
                    files["m.txt"] = b"an earlier dump"
                elif what == "the map's size, other bytes":
                    files["m.txt"] = bspfile.bsp(LUMP * 20, version=30)
                fs, backing = self.mount("passthrough", files, label="%s-%s" % (what, user))
                map_path = os.path.join(backing, "m.bsp")
                os.chmod(map_path, 0o666)  # the map is this user's to write
                if what == "a hard link to the map":
                    subprocess.run(fs.inside(["ln", "m.bsp", "m.txt"]), check=True, timeout=self.BOUND)
                    self.assertNotEqual(os.stat(fs.path("m.bsp")).st_ino, os.stat(fs.path("m.txt")).st_ino,
                                        "two numbers for one file")
                result, events = self.dump_leaving_map(fs, map_path, data, user)
                self.assertIn(inotify.IN_CLOSE_NOWRITE, events, "the watch saw the map closed")
                if refused:
                    self.assertFailure(result, "File access denied", size_line(lump_size, 124))
                else:
                    self.assertEqual((result.status, result.out), (0, size_line(lump_size, 124)))
                    with open(os.path.join(backing, "m.txt"), "rb") as f:
                        self.assertEqual(f.read(), LUMP * 20)


    def test_output_hard_linked_to_the_map_shows_an_old_size(self):
        # A file system that keeps each name's size until the file is
        # written through that name, as sshfs does: the map, rewritten
        # through m.bsp after m.txt was looked at, grew or shrank, and m.txt
        # still shows the size the map had. Only its first bytes tell it
        # is the map: refused, and the map is as it was rewritten. Where the
        # size shown is under the header's, the read stops there, and the
        # bytes it gives are the start of the map's.
        map_before = bspfile.bsp(LUMP * 10)
        cases = [("grown", map_before, LUMP * 20, "root"), ("shrunk", map_before, LUMP * 5, "root"),
                 ("grown from 60 bytes", b"x" * 60, LUMP * 20, "root"),
                 ("grown", map_before, LUMP * 20, "unprivileged")]
        for how, old, lump, user in cases:
            if user == "unprivileged" and not DROPS_PRIVILEGE:
                continue
            with self.subTest(map=how, user=user):
                data = bspfile.bsp(lump)
                fs, backing = self.mount("cached-sizes", {"m.bsp": old}, label="cached-%s-%s" % (how.replace(" ", "-"), user))
                map_path = os.path.join(backing, "m.bsp")
                os.chmod(map_path, 0o666)  # the map is this user's to write
                os.link(map_path, os.path.join(backing, "m.txt"))
                self.assertEqual(os.stat(fs.path("m.txt")).st_size, len(old))
                with open(fs.path("m.bsp"), "r+b") as f:
                    f.truncate(0)
                    f.write(data)
                self.assertEqual(os.stat(fs.path("m.bsp")).st_size, len(data))
                self.assertEqual(os.stat(fs.path("m.txt")).st_size, len(old), "m.txt shows the size it had")
                result, _ = self.dump_leaving_map(fs, map_path, data, user)
                self.assertFailure(result, "File access denied", size_line(len(lump), 124))

    def test_output_that_becomes_the_map_between_the_look_and_the_open(self):
        # m.txt has the map's very size and other bytes, so the look lets
        # it through; while the open for writing that follows is held, the
        # name is made a hard link to the map, which this file system still
        # shows under m.txt's own number. The first bytes, read through the
        # very descriptor that would be emptied, are the map's: refused,
        # and the map is as it was.
        data = bspfile.bsp(LUMP * 20)
        fs, backing = self.mount("passthrough", {"m.bsp": data, "m.txt": b"Y" * len(data)})
        map_path = os.path.join(backing, "m.bsp")
        held = HeldOpen(self, self.command("m.bsp"), wrap=fs.inside)
        held.wait_held()
        os.link(map_path, os.path.join(backing, "swapped"))
        os.rename(os.path.join(backing, "swapped"), os.path.join(backing, "m.txt"))
        self.assertNotEqual(os.stat(fs.path("m.bsp")).st_ino, os.stat(fs.path("m.txt")).st_ino,
                            "two numbers for one file")
        result = held.go()
        self.assertFailure(result, "File access denied", size_line(len(LUMP) * 20, 124))
        with open(map_path, "rb") as f:
            self.assertEqual(f.read(), data)


class FaultyFileSystemTest(FuseTestCase):
    def test_the_last_page_of_the_lump_cannot_be_read(self):
        # The lump runs to the end of the map, and a read of the map's last
        # page answers EIO, through the page cache, so the mapping of the
        # lump meets it as a read does: the run fails at the lump's read,
        # and writes no output, never one with zeros in the lump's place.
        lump = (LUMP * (4 * 2 ** 20 // len(LUMP) + 1))[:4 * 2 ** 20]
        fs, backing = self.mount("eio-last-page", {"m.bsp": bspfile.bsp(lump, other_lumps=False)})
        result = self.run_inside(fs, "m.bsp")
        self.assertFailure(result, "Read beyond end of file", size_line(len(lump), 124))
        self.assertEqual(sorted(os.listdir(backing)), ["m.bsp"])

    def test_a_map_whose_read_never_ends(self):
        # A share that went away: the header's read waits, as any
        # program's, and once the mount is gone (unmounted, or its server
        # killed) the run ends with the read's failure and writes nothing.
        for how, code in (("unmounted", 1117), ("server killed", 31)):
            with self.subTest(how=how):
                fs, backing = self.mount("hang", {"m.bsp": bspfile.bsp(LUMP)}, "m.bsp", label=how)
                tool = subprocess.Popen(fs.inside(self.command("m.bsp")), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertEqual(fs.next_line(), b"hung\n", "the tool's read reached the file system")
                    if how == "unmounted":
                        fs.unmount_lazily()
                    else:
                        fs.stop()
                    out, err = tool.communicate(timeout=self.BOUND)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait(self.BOUND)
                self.assertEqual(err, b"")
                self.assertFailure(Result(tool.returncode, out), "I/O error %d" % code)
                self.assertEqual(sorted(os.listdir(backing)), ["m.bsp"])


@unittest.skipUnless(LINUX and not WINDOWS and not WASI, "overlay mounts are Linux's")
class OverlayTest(ToolTestCase):
    """The map seen through an overlay mount, made in a mount namespace of
    the run's own: its file numbers are the overlay's, and a name that
    leads to the lower layer's copy of the same file shows other ones."""

    def test_output_linked_to_the_lower_layers_copy_of_the_map(self):
        if os.geteuid() != 0:
            self.skipTest("an overlay mount takes root")
        data = bspfile.bsp(LUMP)
        cases = [("a link to the lower copy", "root", True), ("a link to the lower copy", "unprivileged", True),
                 ("nothing", "root", False)]
        for what, user, refused in cases:
            if user == "unprivileged" and not DROPS_PRIVILEGE:
                continue
            with self.subTest(output=what, user=user):
                case = self.path("%s-%s" % (what, user))
                os.mkdir(case, 0o755)
                layers = [os.path.join(case, name) for name in ("lower", "upper", "work", "merged")]
                for folder in layers:
                    os.mkdir(folder, 0o755)
                lower_map = os.path.join(layers[0], "m.bsp")
                with open(lower_map, "wb") as f:
                    f.write(data)
                os.chmod(lower_map, 0o666)  # the map is this user's to write
                if refused:
                    os.symlink(lower_map, os.path.join(layers[0], "m.txt"))
                command = self.command("m.bsp")
                if user == "unprivileged":
                    command = ["setpriv", "--reuid=%d" % UNPRIVILEGED_UID, "--regid=%d" % UNPRIVILEGED_UID,
                               "--clear-groups", "--"] + self.command("m.bsp", exe=self.copy_exe(MODULE))
                script = ('mount -t overlay overlay -o lowerdir="$1",upperdir="$2",workdir="$3" "$4" || exit 99; '
                          'cd "$4" && shift 4 && exec "$@"')
                with inotify.Watch(lower_map, inotify.IN_CLOSE_WRITE | inotify.IN_CLOSE_NOWRITE) as watch:
                    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script,
                                           "sh"] + layers + command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=60)
                    events = watch.events()
                if proc.returncode == 99 or b"unshare" in proc.stderr:
                    self.skipTest("this machine makes no overlay mount here: " + proc.stderr.decode(errors="replace"))
                self.assertEqual(proc.stderr, b"")
                with open(lower_map, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertIn(inotify.IN_CLOSE_NOWRITE, events, "the watch saw the map closed")
                self.assertNotIn(inotify.IN_CLOSE_WRITE, events)
                result = Result(proc.returncode, proc.stdout)
                if refused:
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                else:
                    self.assertDumped(result, os.path.join(layers[1], "m.txt"), LUMP)


@unittest.skipIf(WINDOWS or WASI or EMULATED or not LINUX, "holds a Linux tool's own system calls")
class OpenRaceTest(ToolTestCase):
    """The output's name changed between the tool's look at it and its
    open for writing, made certain by holding that open (HeldOpen) while
    the case changes the name: what the open gave is judged on its own
    descriptor, a name that led elsewhere by then is looked at again, and
    only the create step's O_EXCL open makes a file, the only file the run
    takes for its own."""

    def test_output_name_changed_before_the_open(self):
        data = bspfile.bsp(LUMP)
        # (what is done while the open is held, the umask, what m.txt then
        # holds, or None where the run is refused)
        cases = [("an empty read-only file renamed over it", 0o022, None),
                 ("the map hard-linked over it", 0o022, None),
                 ("another file renamed over it", 0o022, LUMP),
                 ("the name removed", 0o222, LUMP)]
        for number, (what, mask, dumped) in enumerate(cases):
            with self.subTest(change=what, umask=oct(mask)):
                folder = "case-%d/" % number
                self.write(folder + "m.bsp", data)
                self.write(folder + "m.txt", b"old contents")
                case = self.path(folder)
                os.link(case + "m.txt", case + "old")
                umask = ["sh", "-c", 'umask %o && exec "$@"' % mask, "sh"]
                held = HeldOpen(self, self.command("m.bsp"), cwd=case, wrap=lambda command: umask + command)
                held.wait_held()
                if what == "the name removed":
                    os.remove(case + "m.txt")
                elif what == "the map hard-linked over it":
                    os.link(case + "m.bsp", case + "swapped")
                else:
                    made = os.open(case + "swapped", os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                                   0o444 if what.startswith("an empty read-only") else 0o644)
                    os.write(made, b"" if what.startswith("an empty read-only") else b"another file")
                    os.close(made)
                    os.link(case + "swapped", case + "second-link")
                if os.path.lexists(case + "swapped"):
                    os.rename(case + "swapped", case + "m.txt")
                result = held.go()
                if dumped is None:
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                else:
                    self.assertDumped(result, folder + "m.txt", dumped)
                self.assertEqual(self.read(folder + "m.bsp"), data)
                self.assertEqual(self.read(folder + "old"), b"old contents")
                if what == "an empty read-only file renamed over it":
                    self.assertEqual(self.read(folder + "second-link"), b"")
                    self.assertEqual(os.stat(case + "m.txt").st_mode & 0o777, 0o444)
                if what == "the name removed":
                    # Made by the run's own O_EXCL open, read-only as the
                    # umask has it, and taken.
                    self.assertEqual(os.stat(case + "m.txt").st_mode & 0o777, 0o444)
                    self.assertEqual(sorted(os.listdir(case)), ["m.bsp", "m.txt", "old"])


@unittest.skipIf(WINDOWS, "POSIX surroundings")
class PosixSurroundingsTest(ToolTestCase):
    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full on this system")
    @needs("devices")
    def test_output_write_refused(self):
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        os.symlink("/dev/full", self.path("m.txt"))
        result = self.run_tool("m.bsp")
        self.assertFailure(result, "I/O error 112", size_line(len(LUMP), 124))
        self.assertEqual(self.read("m.bsp"), data)

    def test_file_size_limit(self):
        # The first 40000 bytes are stored, and the limit leaves no room for
        # the rest: a short write, "Disk full".
        lump = bytes(range(256)) * 400
        self.write("big.bsp", bspfile.bsp(lump))
        result = self.run_tool("big.bsp", limits=[(resource.RLIMIT_FSIZE, 40000)])
        self.assertFailure(result, "Disk full", size_line(len(lump), 124))
        self.assertEqual(self.read("big.txt"), lump[:40000])

    @needs("paths outside its folder, where a small file system could be mounted")
    def test_file_system_filling_up(self):
        # The output lies on a file system of 64 KiB: part of the lump is
        # stored, then there is no room for the rest.
        small = self.mount_tmpfs("small", "64k")
        lump = bytes(range(256)) * 1024
        self.write("m.bsp", bspfile.bsp(lump))
        open(os.path.join(small, "m.txt"), "wb").close()
        os.symlink(os.path.join(small, "m.txt"), self.path("m.txt"))
        result = self.run_tool("m.bsp")
        self.assertFailure(result, "Disk full", size_line(len(lump), 124))
        written = self.read("m.txt")
        self.assertGreater(len(written), 0)
        self.assertEqual(written, lump[:len(written)])

    @needs("descriptor limit of its own: the runtime's would be measured")
    def test_too_many_open_files(self):
        if EMULATED:
            self.skipTest("qemu holds descriptors of its own, so the limit would measure qemu, not the tool")
        if not is_static(EXE):
            self.skipTest("a dynamically linked build needs descriptors to start at all")
        self.write("m.bsp", bspfile.bsp(LUMP))
        result = self.run_tool("m.bsp", limits=[(resource.RLIMIT_NOFILE, 3)])
        self.assertFailure(result, "Too many open files")
        self.assertFalse(self.exists("m.txt"))

    @needs("address-space limit of its own: the runtime's limit would be measured")
    def test_out_of_memory(self):
        if os.environ.get("LORVINK_SANITIZED"):
            self.skipTest("a sanitizer reserves more address space than the limit allows")
        length = 1 << 30
        data = bspfile.bsp(b"", length=length, other_lumps=False)
        self.write("huge.bsp", data)
        result = self.run_tool("huge.bsp", limits=[(resource.RLIMIT_AS, 256 << 20)])
        self.assertFailure(result, "Out of memory", size_line(length, 124), kind="EOutOfMemory")
        self.assertFalse(self.exists("huge.txt"))

    @unittest.skipUnless(WASI, "the WebAssembly build: the memory its runtime lets it have")
    def test_lump_as_large_as_the_memory_left(self):
        # Node lets the module's memory grow by 16 pages (1 MiB) past what
        # the module starts with: a lump of 1 MiB fits and is dumped; one a
        # byte longer cannot have its memory, which is "Out of memory" at
        # the buffer's step, never a failed read.
        room = 16
        cap = "--wasm-max-mem-pages=%d" % (wasm_initial_pages(EXE) + room)
        for length, fits in ((room << 16, True), ((room << 16) + 1, False)):
            with self.subTest(length=length):
                lump = bytes(range(256)) * (length // 256) + b"!" * (length % 256)
                self.write("m.bsp", bspfile.bsp(lump, other_lumps=False))
                if self.exists("m.txt"):
                    os.remove(self.path("m.txt"))
                result = self.run_tool("m.bsp", runner_options=[cap])
                if fits:
                    self.assertDumped(result, "m.txt", lump)
                else:
                    location = self.assertFailure(result, "Out of memory", size_line(length, 124),
                                                  kind="EOutOfMemory")
                    self.assertEqual(location, b"00000088")
                    self.assertFalse(self.exists("m.txt"))

    @needs("/dev/stdin")
    def test_header_arriving_in_pieces(self):
        # A pipe hands over the first 50 bytes of the header and stays open:
        # the rest would come only after the tool has ended. The one read
        # request of 124 bytes gets the first part only, as a single read on
        # Windows would, and the header ends short. A tool that waited for
        # more would wait for ever: its output goes to files, not pipes the
        # test would have to read to their end, so the bound ends it.
        data = bspfile.bsp(LUMP, version=30)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(self.command("/dev/stdin"), cwd=self.dir, stdin=subprocess.PIPE,
                                    stdout=out, stderr=err)
            try:
                proc.stdin.write(data[:50])
                proc.stdin.flush()
                proc.wait(timeout=20)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                try:
                    proc.stdin.close()
                except BrokenPipeError:
                    pass
            out.seek(0)
            err.seek(0)
            self.assertEqual(err.read(), b"")
            self.assertFailure(Result(proc.returncode, out.read()), "Read beyond end of file")

    @needs("sockets at a path")
    def test_socket_is_there_but_not_a_file(self):
        # A socket at the output's name, or on standard input when the map
        # is /dev/stdin (as some runtimes start their child processes):
        # refused as a folder is, never "File not found".
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(self.path("m.txt"))
        result = self.run_tool("m.bsp", timeout=20)
        self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
        ours, theirs = socket.socketpair()
        with ours, theirs:
            ours.sendall(data)
            result = self.run_tool("/dev/stdin", stdin=theirs, timeout=20)
        self.assertFailure(result, "File access denied")
        self.assertEqual(self.read("m.bsp"), data)

    def test_block_device_is_no_output(self):
        # A block device at the output's name, here a loop device whose
        # bytes are the map's own: written, the lump would land on the
        # map's first bytes, past every check of which file is which. It is
        # refused as a folder is, whether it stands at the name or a link
        # there leads to it, before anything opens it.
        if WINDOWS or WASI or not LINUX:
            self.skipTest("loop devices are Linux's")
        if os.geteuid() != 0:
            self.skipTest("a loop device takes root")
        data = bspfile.bsp(LUMP * 20)
        self.assertGreater(len(data), 512)
        self.write("m.bsp", data)
        node, device, held = loop_device_over(self, self.path("m.bsp"))
        for how in ("a device node", "a link to the device"):
            with self.subTest(output=how):
                if self.exists("m.txt"):
                    os.remove(self.path("m.txt"))
                if how == "a device node":
                    os.mknod(self.path("m.txt"), stat.S_IFBLK | 0o600, device)
                else:
                    os.symlink(node, self.path("m.txt"))
                result = self.run_tool("m.bsp", timeout=20)
                # The map as the device shows it (whole 512-byte sectors):
                # what was written there may not have reached the file yet.
                shown = os.pread(held, len(data), 0)
                self.assertEqual(shown, data[:len(shown)])
                self.assertEqual(self.read("m.bsp"), data)
                self.assertFailure(result, "File access denied", size_line(len(LUMP) * 20, 124))

    def test_new_output_takes_the_mode_the_umask_allows(self):
        self.write("m.bsp", bspfile.bsp(LUMP))
        for mask, mode in ((0, 0o666), (0o027, 0o640), (0o222, 0o444)):
            with self.subTest(umask=oct(mask)):
                if self.exists("m.txt"):
                    os.remove(self.path("m.txt"))
                result = self.run_tool("m.bsp", preexec=lambda mask=mask: os.umask(mask))
                self.assertDumped(result, "m.txt", LUMP)
                self.assertEqual(os.stat(self.path("m.txt")).st_mode & 0o7777, mode)

    @needs("descriptors of its own to close: the runtime provides them")
    def test_standard_descriptors_closed_and_no_null_device(self):
        # Standard input and error are closed, and /dev/null cannot stand
        # in for them: hidden under an empty tmpfs, or there but unreadable
        # to the user (a file of mode 0 bound over it). The root folder
        # stands in, and the dump goes on: the refused stand-in is nothing
        # the write verdict of a map this user may write holds against it.
        # Each run in a mount namespace of its own; the shell closes
        # descriptors 0 and 2 and becomes the tool.
        if os.geteuid() != 0 or not LINUX:
            self.skipTest("a mount namespace of the run's own needs root on Linux")
        rows = [("/dev hidden", False, 'mount -t tmpfs tmpfs /dev || exit 99; test ! -e /dev/null || exit 99'),
                ("/dev/null unreadable", True, 'mount --bind "$0" /dev/null || exit 99')]
        data = bspfile.bsp(LUMP)
        unreadable = self.write("unreadable", b"", mode=0)
        for label, unprivileged, hide in rows:
            if unprivileged and not DROPS_PRIVILEGE:
                continue
            with self.subTest(null_device=label):
                home = self.home(unprivileged)
                self.write(home + "m.bsp", data, mode=0o666)
                tool = self.command("m.bsp", exe=self.copy_exe(MODULE) if unprivileged else None)
                command = (["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                            hide + '; exec "$@" <&- 2>&-', unreadable] + (AS_UNPRIVILEGED if unprivileged else []) +
                           tool)
                proc = subprocess.run(command, cwd=self.path(home or "."), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
                if proc.returncode == 99 or b"unshare" in proc.stderr:
                    self.skipTest("this machine refuses a mount namespace: " + proc.stderr.decode(errors="replace"))
                self.assertEqual((proc.returncode, proc.stdout), (0, size_line(len(LUMP), 124)))
                self.assertEqual(self.read(home + "m.txt"), LUMP)

    @unittest.skipUnless(LINUX, "/proc/self/mem is Linux's")
    @needs("/proc")
    def test_read_refused_by_the_system(self):
        # Offset 0 of a process's own memory is never mapped: the header
        # read is refused with EIO.
        result = self.run_tool("/proc/self/mem", timeout=20)
        self.assertFailure(result, "I/O error 1117")

    @needs("descriptor limit of its own: the runtime's would be measured")
    def test_stdout_closed_with_no_stand_in(self):
        # Standard output is closed and the descriptor limit leaves no room
        # to reserve its number: the tool refuses to run at all.
        if EMULATED:
            self.skipTest("qemu holds descriptors of its own, so the limit would measure qemu, not the tool")
        if not is_static(EXE):
            self.skipTest("a dynamically linked build needs descriptors to start at all")
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        result = self.run_tool("m.bsp", stdout=None, preexec=lambda: os.close(1),
                               limits=[(resource.RLIMIT_NOFILE, 1)])
        self.assertEqual(result.status, 1)
        self.assertEqual(self.listing(), ["m.bsp"])
        self.assertEqual(self.read("m.bsp"), data)

    def test_lump_just_under_2_gib(self):
        # Linux moves at most about 2 GiB in one read or write call; the
        # tool's single read and write of this lump must go on past that.
        if os.environ.get("LORVINK_SANITIZED"):
            self.skipTest("half a minute of copying; the normal build covers it")
        length = 2147483000
        head, tail = b"{ first bytes }\n", b"\n{ last bytes }"
        with open(self.path("big.bsp"), "wb") as f:
            f.write(bspfile.header(29, [(124, length)]) + head)
            f.seek(124 + length - len(tail))  # a sparse middle: no disk needed
            f.write(tail)
        result = self.run_tool("big.bsp")
        self.assertEqual((result.status, result.out), (0, size_line(length, 124)))
        self.assertEqual(os.path.getsize(self.path("big.txt")), length)
        with open(self.path("big.txt"), "rb") as f:
            self.assertEqual(f.read(len(head)), head)
            f.seek(length // 2)
            self.assertEqual(f.read(4096), bytes(4096))
            f.seek(length - len(tail))
            self.assertEqual(f.read(), tail)

    @needs("FIFOs")
    def test_input_shrinking_during_the_write(self):
        # Another process truncates the map after the tool has read the
        # lump, while it writes it out. The output is a FIFO, so the write
        # waits, a pipe's worth in, until the map has been truncated: the
        # bytes still to go are gone, and the write step fails with
        # ERROR_NOACCESS instead of the process being killed.
        lump = bytes(range(256)) * 4096
        self.write("m.bsp", bspfile.bsp(lump))
        os.mkfifo(self.path("m.txt"))
        reader = os.open(self.path("m.txt"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            proc = subprocess.Popen(self.command("m.bsp"), cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready, _, _ = select.select([reader], [], [], 60)
            self.assertEqual(ready, [reader], "the write step never began")
            os.truncate(self.path("m.bsp"), 0)
            received = b""
            # Until the tool closes its end, each wait bounded: a tool that
            # held the FIFO open for ever fails the case here.
            while select.select([reader], [], [], 60)[0]:
                try:
                    chunk = os.read(reader, 1 << 16)
                except BlockingIOError:
                    continue
                if not chunk:
                    break
                received += chunk
            else:
                self.fail("the tool never finished writing")
        finally:
            os.close(reader)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(err, b"")
        self.assertFailure(Result(proc.returncode, out), "I/O error 998", size_line(len(lump), 124))
        self.assertLess(len(received), len(lump))
        self.assertEqual(received, lump[:len(received)])

    def test_long_module_name_report_comes_out_whole(self):
        name = "lorvink-" + "n" * 200
        exe = self.copy_exe(name)
        result = self.run_tool("missing.bsp", exe=exe)
        self.assertGreater(len(result.out), 128)
        self.assertFailure(result, "File not found", module=name)

    def test_output_name_over_system_limit(self):
        name = "m" * 254
        data = bspfile.bsp(LUMP)
        self.write(name, data)
        result = self.run_tool(name)
        self.assertFailure(result, "Invalid filename", size_line(len(LUMP), 124))
        self.assertEqual(self.listing(), [name], "no shortened name is written")

    @needs("devices")
    def test_character_device_as_input(self):
        result = self.run_tool("/dev/zero")
        self.assertEqual((result.status, result.out), (0, b"Wrong bsp version, expected 29 found 0\r\n"))

    @needs("descriptors of its own to close: the runtime provides them")
    def test_stdout_closed(self):
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        result = self.run_tool("m.bsp", stdout=None, preexec=lambda: os.close(1))
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("m.bsp"), data)
        self.assertFalse(self.exists("m.txt"))

    def test_stdin_and_stderr_closed(self):
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)

        def close_in_and_err():
            os.close(0)
            os.close(2)

        proc = subprocess.run(self.command("m.bsp"), cwd=self.dir, stdout=subprocess.PIPE,
                              preexec_fn=close_in_and_err, timeout=120)
        self.assertEqual((proc.returncode, proc.stdout), (0, size_line(len(LUMP), 124)))
        self.assertEqual(self.read("m.txt"), LUMP)
        self.assertEqual(self.read("m.bsp"), data)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full on this system")
    def test_stdout_full_device(self):
        self.write("m.bsp", bspfile.bsp(LUMP))
        with open("/dev/full", "wb") as full:
            result = self.run_tool("m.bsp", stdout=full)
        self.assertEqual(result.status, 1)
        self.assertFalse(self.exists("m.txt"))

    def test_stdout_null_device(self):
        self.write("m.bsp", bspfile.bsp(LUMP))
        with open(os.devnull, "wb") as null:
            result = self.run_tool("m.bsp", stdout=null)
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read("m.txt"), LUMP)

    def test_stdout_pipe_without_reader(self):
        self.write("m.bsp", bspfile.bsp(LUMP))
        read_end, write_end = os.pipe()
        os.close(read_end)
        with os.fdopen(write_end, "wb") as pipe:
            result = self.run_tool("m.bsp", stdout=pipe)
        self.assertEqual(result.status, 0, "the last flush's failure changes nothing")
        self.assertEqual(self.read("m.txt"), LUMP)

    def test_failure_report_to_pipe_without_reader_is_silent(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        with os.fdopen(write_end, "wb") as pipe:
            result = self.run_tool("missing.bsp", stdout=pipe)
        self.assertEqual(result.status, 1)


@unittest.skipIf(WINDOWS, "POSIX pipes and FIFOs")
@needs("FIFOs and no /dev/stdin")
class PipeInputTest(ToolTestCase):
    """A map arriving through a FIFO or through standard input: the tool
    reads what the writers send and meets the end when they are done, never
    waiting for bytes no one will send. Every run is bounded in time, so a
    hang fails here in seconds."""

    BOUND = 20  # seconds

    WHOLE = bspfile.bsp(LUMP)
    CASES = [
        # (name, bytes the writer sends, expected: ("report", message, before) or ("out", bytes))
        ("short", WHOLE[:50], ("report", "Read beyond end of file", b"")),
        ("empty", b"", ("report", "Read beyond end of file", b"")),
        ("whole map: the seek is refused", WHOLE, ("report", "I/O error 1", size_line(len(LUMP), 124))),
        ("another version", bspfile.bsp(LUMP, version=30), ("out", b"Wrong bsp version, expected 29 found 30\r\n")),
        ("negative offset: the seek's own refusal", bspfile.bsp(LUMP, offset=-1),
         ("report", "I/O error 1", size_line(len(LUMP), -1))),
    ]

    def check(self, result, expected):
        if expected[0] == "out":
            self.assertEqual((result.status, result.out), (0, expected[1]))
        else:
            self.assertFailure(result, expected[1], expected[2])
        self.assertFalse(os.path.lexists(self.path("m.txt")))

    @staticmethod
    def fifo_peer(fifo, writing, work, delay=0.0):
        """The tool's other end of |fifo|: a thread that opens it for
        writing or for reading (the open waits for the tool), runs
        work(file), and closes it. Returns a function that ends the thread,
        letting go of one still waiting for the tool, and gives what work
        returned."""
        results = []

        def peer():
            time.sleep(delay)
            try:
                with open(fifo, "wb" if writing else "rb") as f:
                    results.append(work(f))
            except OSError:
                pass

        thread = threading.Thread(target=peer, daemon=True)
        thread.start()

        def finish():
            if thread.is_alive():
                # A peer still waiting in its open is let go by an end of
                # the other kind. One that is past its open, just closing,
                # needs nothing: then no reader is left for a writing end
                # to meet (ENXIO).
                try:
                    releaser = os.open(fifo, (os.O_RDONLY if writing else os.O_WRONLY) | os.O_NONBLOCK)
                except OSError:
                    releaser = None
                thread.join(5)
                if releaser is not None:
                    os.close(releaser)
            thread.join(5)
            return results[0] if results else None
        return finish

    def feed_fifo(self, fifo, data, delay=0.0):
        """Writes |data| into |fifo| once the tool reads it, then closes it."""
        return self.fifo_peer(fifo, True, lambda f: f.write(data), delay)

    def read_fifo(self, fifo, limit=None):
        """Reads |fifo| once the tool writes it: everything, or |limit|
        bytes, and then it leaves. finish() gives what it read."""
        return self.fifo_peer(fifo, False, lambda f: f.read() if limit is None else f.read(limit))

    def test_fifo(self):
        for name, data, expected in self.CASES:
            with self.subTest(case=name):
                fifo = self.path("m.bsp")
                os.mkfifo(fifo)
                finish = self.feed_fifo(fifo, data)
                try:
                    result = self.run_tool("m.bsp", timeout=self.BOUND)
                finally:
                    finish()
                self.check(result, expected)
                os.remove(fifo)

    def test_fifo_opened_by_its_writer_after_the_tool(self):
        # The tool is there first: it waits for a writer, as any reader of a
        # FIFO does, and then for its data.
        fifo = self.path("m.bsp")
        os.mkfifo(fifo)
        finish = self.feed_fifo(fifo, bspfile.bsp(LUMP, version=30), delay=0.5)
        try:
            result = self.run_tool("m.bsp", timeout=self.BOUND)
        finally:
            finish()
        self.check(result, ("out", b"Wrong bsp version, expected 29 found 30\r\n"))

    def test_standard_input(self):
        for name, data, expected in self.CASES:
            with self.subTest(case=name):
                read_end, write_end = os.pipe()
                os.write(write_end, data)
                os.close(write_end)
                with os.fdopen(read_end, "rb") as stdin:
                    result = self.run_tool("/dev/stdin", stdin=stdin, timeout=self.BOUND)
                self.check(result, expected)

    def test_fifo_as_output(self):
        # The tool only writes a FIFO output: a reader that takes it all gets
        # the lump; one that leaves early ends the write with the broken
        # pipe (109), never a wait for ever. The lump is larger than a pipe
        # holds, so the write waits for the reader on the way.
        lump = bytes(range(256)) * 1024
        self.write("m.bsp", bspfile.bsp(lump))
        fifo = self.path("m.txt")
        for name, limit in (("reader takes it all", None), ("reader leaves early", 1)):
            with self.subTest(case=name):
                os.mkfifo(fifo)
                finish = self.read_fifo(fifo, limit)
                try:
                    result = self.run_tool("m.bsp", timeout=self.BOUND)
                finally:
                    received = finish()
                if limit is None:
                    self.assertEqual((result.status, result.out), (0, size_line(len(lump), 124)))
                    self.assertEqual(received, lump)
                else:
                    self.assertFailure(result, "I/O error 109", size_line(len(lump), 124))
                    self.assertEqual(received, lump[:limit])
                os.remove(fifo)

    def test_read_only_fifo(self):
        # A FIFO that grants write permission to nobody is marked read-only
        # like any file: refused as the map before anything is read from it,
        # and as the output before waiting for a reader.
        for user, unprivileged in self.as_users():
            home = self.home(unprivileged)
            with self.subTest(user=user, fifo="map"):
                os.mkfifo(self.path(home + "m.bsp"), 0o444)
                self.chmod(home + "m.bsp", 0o444)
                result = self.run_tool("m.bsp", unprivileged=unprivileged, timeout=self.BOUND)
                self.assertFailure(result, "File access denied")
                os.remove(self.path(home + "m.bsp"))
            with self.subTest(user=user, fifo="output"):
                self.write(home + "m.bsp", bspfile.bsp(LUMP), mode=0o666)
                os.mkfifo(self.path(home + "m.txt"), 0o444)
                self.chmod(home + "m.txt", 0o444)
                result = self.run_tool("m.bsp", unprivileged=unprivileged, timeout=self.BOUND)
                self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))


@unittest.skipUnless(WINDOWS, "the Windows build")
class WindowsTest(ToolTestCase):
    def run_raw(self, command_line):
        """The tool started with exactly |command_line|, through a helper."""
        spawn = os.path.join(HELPERS, "spawn_raw.exe")
        return self.run_tool(exe=spawn, env={"LORVINK_COMMAND_LINE": command_line})

    def test_command_line_rule(self):
        exe = EXE.replace("/", "\\")
        self.write("maps/e1m1.bsp", bspfile.bsp(LUMP))
        self.write("maps/e1 m1.bsp", bspfile.bsp(LUMP + b"2"))
        for line, output, lump in (
                ('"%s" "" maps\\e1m1.bsp' % exe, "maps/e1m1.txt", LUMP),
                ('"%s" ""maps\\e1m1.bsp' % exe, "maps/e1m1.txt", LUMP),
                ('"%s" maps\\"e1 m1".bsp' % exe, "maps/e1 m1.txt", LUMP + b"2"),
                ('"%s" "maps\\e1 m1.bsp" ignored' % exe, "maps/e1 m1.txt", LUMP + b"2")):
            with self.subTest(line=line):
                result = self.run_raw(line)
                self.assertDumped(result, output, lump)
                os.remove(self.path(output))
        for line in ('"%s"' % exe, '"%s" ""' % exe, '"%s"  "" ""  ' % exe):
            with self.subTest(line=line):
                result = self.run_raw(line)
                self.assertEqual((result.status, result.out), (0, USAGE))

    def test_backslash_paths(self):
        self.write("maps/e1m1.bsp", bspfile.bsp(LUMP))
        result = self.run_tool("maps\\e1m1.bsp")
        self.assertDumped(result, "maps/e1m1.txt", LUMP)

    def test_sharing_violation(self):
        data = bspfile.bsp(LUMP)
        self.write("held.bsp", data)
        with subprocess.Popen(RUNNER + [os.path.join(HELPERS, "hold_file.exe"), "held.bsp"],
                              cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as holder:
            try:
                self.assertEqual(read_line_within(holder.stdout, 60), b"held\n")
                result = self.run_tool("held.bsp")
            finally:
                holder.stdin.close()
                holder.wait(timeout=60)
        self.assertFailure(result, "I/O error 32")
        self.assertEqual(self.read("held.bsp"), data)

    def test_allocation_a_32_bit_process_cannot_make(self):
        if WINDOWS_BITS != 32:
            self.skipTest("a 64-bit process can allocate 2 GiB; only the 32-bit build must refuse it")
        length = 2147483000
        self.write("huge.bsp", bspfile.bsp(b"", length=length, other_lumps=False))
        result = self.run_tool("huge.bsp")
        self.assertFailure(result, "Out of memory", size_line(length, 124), kind="EOutOfMemory")

    def test_double_byte_names(self):
        if "ja_JP.utf8" not in subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=20).stdout:
            if IN_CI:
                self.fail("the ja_JP.UTF-8 locale is missing")
            self.skipTest("the ja_JP.UTF-8 locale is missing (tools/install-deps.sh makes it)")
        # U+8868 is 0x95 0x5C in code page 932: its second byte is not a '\\'.
        name = "a.b\u8868c"
        self.write(name, bspfile.bsp(LUMP))
        result = self.run_tool(name, env={"LC_ALL": "ja_JP.UTF-8"})
        self.assertDumped(result, "a.txt", LUMP)
        self.assertEqual(self.listing(), sorted([name, "a.txt"]))

    def test_hidden_or_system_output_is_refused(self):
        # An existing output is emptied through the handle it was judged
        # on, and refused where CREATE_ALWAYS with normal attributes refuses
        # it: hidden or system. One marked only for archiving is replaced.
        # Wine keeps a file's DOS attributes in the user.DOSATTRIB
        # attribute of the Linux file.
        data = bspfile.bsp(LUMP)
        self.write("m.bsp", data)
        for name, attributes, replaced in (("hidden", b"0x2", False), ("system", b"0x4", False),
                                           ("archive", b"0x20", True)):
            with self.subTest(attributes=name):
                self.write("m.txt", b"old contents")
                try:
                    os.setxattr(self.path("m.txt"), "user.DOSATTRIB", attributes)
                except OSError as e:
                    self.skipTest("this file system keeps no user attributes for wine: %s" % e)
                result = self.run_tool("m.bsp")
                if replaced:
                    self.assertDumped(result, "m.txt", LUMP)
                else:
                    self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
                    self.assertEqual(self.read("m.txt"), b"old contents")
                os.remove(self.path("m.txt"))

    def test_name_differing_in_case_is_the_input(self):
        data = bspfile.bsp(LUMP)
        self.write("MAP.TXT", data)
        result = self.run_tool("MAP.TXT")
        self.assertFailure(result, "File access denied", size_line(len(LUMP), 124))
        self.assertEqual(self.read("MAP.TXT"), data)
        self.assertEqual(self.listing(), ["MAP.TXT"])


class RandomHeadersTest(ToolTestCase):
    """Generated headers with random and extreme fields: the tool ends with
    status 0 or 1, a 1 always with a report, an output only after success
    and then exactly the lump, and the map never changed."""

    EXTREMES = [0, 1, 123, 124, 125, -1, -124, 2**31 - 1, -2**31, 2**30, 4096]

    def test_random_headers(self):
        rng = random.Random(29)
        runs = 30 if WINDOWS else 300  # wine takes a third of a second a run
        for n in range(runs):
            body = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 3, 100, 1500])))
            size = 124 + len(body)
            pick = lambda: rng.choice(self.EXTREMES + [rng.randrange(0, size + 8), size, size - 1])  # noqa: E731
            version = rng.choice([29, 29, 29, 30, -1, 0, rng.randrange(-2**31, 2**31)])
            offset, length = pick(), pick()
            data = bspfile.header(version, [(offset, length)]) + body
            self.write("r.bsp", data)
            if self.exists("r.txt"):
                os.remove(self.path("r.txt"))
            with self.subTest(n=n, version=version, offset=offset, length=length, size=size):
                result = self.run_tool("r.bsp")
                self.assertIn(result.status, (0, 1))
                self.assertEqual(self.read("r.bsp"), data)
                if result.status == 1:
                    self.assertRegex(result.out, report_pattern_any())
                    self.assertFalse(self.exists("r.txt"))
                elif version != 29:
                    self.assertEqual(result.out, b"Wrong bsp version, expected 29 found %d\r\n" % version)
                    self.assertFalse(self.exists("r.txt"))
                else:
                    self.assertEqual(result.out, size_line(length, offset))
                    self.assertEqual(self.read("r.txt"), data[offset:offset + length] if length else b"")


class SampleMapTest(ToolTestCase):
    def test_sample_map_dumps(self):
        sample = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sample.bsp")
        with open(sample, "rb") as f:
            data = f.read()
        version, offset, length = struct.unpack("<iii", data[:12])
        self.assertEqual(version, 29)
        self.write("sample.bsp", data)
        result = self.run_tool("sample.bsp")
        self.assertEqual((result.status, result.out), (0, size_line(length, offset)))
        self.assertEqual(self.read("sample.txt"), data[offset:offset + length])
        self.assertIn(b'"classname" "world"', self.read("sample.txt"))


if __name__ == "__main__":
    unittest.main()

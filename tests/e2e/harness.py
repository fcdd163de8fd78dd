"""Runs the built tool the way a user would, in a fresh folder per test.

LORVINK_EXE names the executable under test; LORVINK_RUNNER, when set, is a
command that runs it (a Windows build runs under wine, and then
LORVINK_WINDOWS_BITS says whether it is the 32-bit or the 64-bit one; a
Linux build for another processor runs under qemu, and then LORVINK_EMULATED
names the processor). LORVINK_PORTABLE says the executable is the portable
POSIX build, the path macOS and the BSDs take. LORVINK_PRIVATE_MOUNTS says
the suite runs in a mount namespace of its own (run_suite.py makes one, as
root), where a case may mount what it needs: nothing it mounts outlives the
suite, however the suite ends.

Root never works by path in a folder that others can rename in: each
test's folder is root's own (0755), and the unprivileged user gets a folder
of its own inside it (user_dir), where root puts files only by renaming
them in and sets modes only on descriptors or without following links.
"""
import atexit
import ctypes
import os
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import bspfile  # noqa: E402
import wine  # noqa: E402

EXE = os.environ.get("LORVINK_EXE", "")
RUNNER = shlex.split(os.environ.get("LORVINK_RUNNER", ""))
WINDOWS = EXE.lower().endswith(".exe")
WINDOWS_BITS = int(os.environ.get("LORVINK_WINDOWS_BITS", "32"))
# The processor qemu emulates for a Linux build of another one, or "".
EMULATED = os.environ.get("LORVINK_EMULATED", "")
PORTABLE = bool(os.environ.get("LORVINK_PORTABLE"))
# The WebAssembly module under a WASI runtime: no FIFOs, sockets, devices,
# users, signals or resource limits, and nothing outside the folder the
# runner preopens (the test's own).
WASI = bool(os.environ.get("LORVINK_WASI"))
MODULE = os.path.basename(EXE)
HELPERS = os.environ.get("LORVINK_HELPERS", "")
UNPRIVILEGED_UID = 65534
IN_CI = bool(os.environ.get("CI"))
# Linux's own files and commands (/proc, /dev/full, mount, unshare): the
# cases that need them say so where the suite runs elsewhere (macOS).
LINUX = sys.platform.startswith("linux")
# Cases run as the unprivileged user too where the suite runs as root and
# util-linux's setpriv can switch to it.
DROPS_PRIVILEGE = os.geteuid() == 0 and shutil.which("setpriv") is not None
AS_UNPRIVILEGED = ["setpriv", "--reuid=%d" % UNPRIVILEGED_UID, "--regid=%d" % UNPRIVILEGED_UID, "--clear-groups", "--"]
PRIVATE_MOUNTS = bool(os.environ.get("LORVINK_PRIVATE_MOUNTS"))
# The unprivileged user's own folder inside each test's folder.
USER_FOLDER = "user"
# The mode a plain open would give a new file.
_UMASK = os.umask(0o022)
os.umask(_UMASK)

USAGE = b'Usage:\r\nlorvink "bspfilename"\r\nDumps the entities of a bsp file to a text file\r\n'


def die_with_parent():
    """For a child's preexec_fn: the child is killed when the process that
    started it ends, however it ends, so a suite killed halfway leaves
    nothing running (Linux's PR_SET_PDEATHSIG; elsewhere nothing)."""
    if LINUX:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG


def open_folder(path):
    """A descriptor of the folder |path| itself, never of what a link there
    leads to."""
    return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)


def set_mode(path, mode):
    """Sets the mode of the folder |path| on its descriptor."""
    fd = open_folder(path)
    try:
        os.fchmod(fd, mode)
    finally:
        os.close(fd)


def read_line_within(stream, seconds):
    """One line from the pipe |stream|, or what came of it, within |seconds|:
    a peer that never says its line fails the case instead of hanging it."""
    fd, line = stream.fileno(), b""
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], seconds)
        if not ready:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            break
        line += chunk
    return line


def size_line(length, offset):
    return b"Entities lump, size: %d offset: %d\r\n" % (length, offset)


def report_pattern(message, kind="EInOutError", module=None):
    """The two report lines: the first ends in '.' and a bare LF, the second
    in '.' and CR LF."""
    name = re.escape((module or MODULE).encode())
    return (b"Exception " + kind.encode() + b" in module " + name +
            b" at ([0-9A-F]{8})\\.\n" + re.escape(message.encode()) + b"\\.\r\n")


def elf_program_headers(data):
    """(type, virtual address, size in memory) of each program header of
    the ELF file whose first bytes are |data|, whatever its class and byte
    order."""
    order = "<" if data[5] == 1 else ">"
    if data[4] == 2:  # 64-bit: type, flags, offset, vaddr, paddr, filesz, memsz
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
        fields, vaddr, memsz = order + "IIQQQQQ", 3, 6
    else:  # 32-bit: type, offset, vaddr, paddr, filesz, memsz
        phoff, = struct.unpack_from(order + "I", data, 0x1C)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x2A)
        fields, vaddr, memsz = order + "IIIIII", 2, 5
    entries = [struct.unpack_from(fields, data, phoff + i * phentsize) for i in range(phnum)]
    return [(entry[0], entry[vaddr], entry[memsz]) for entry in entries]


def read_head(path):
    with open(path, "rb") as f:
        return f.read(1 << 16)


def is_static(path):
    """A statically linked ELF file has no program interpreter (PT_INTERP)
    among its program headers."""
    data = read_head(path)
    if data[:4] != b"\x7fELF":
        return False
    return all(kind != 3 for kind, _, _ in elf_program_headers(data))  # PT_INTERP


def macho_segments(data):
    """(virtual address, size) of each segment of a 64-bit Mach-O file but
    __PAGEZERO, which lies below the image."""
    count, = struct.unpack_from("<I", data, 16)
    at, found = 32, []
    for _ in range(count):
        command, size = struct.unpack_from("<II", data, at)
        if command == 0x19:  # LC_SEGMENT_64
            name = data[at + 8:at + 24].rstrip(b"\0")
            address, length = struct.unpack_from("<QQ", data, at + 24)
            if name != b"__PAGEZERO":
                found.append((address, length))
        at += size
    return found


def image_size(path):
    """How many bytes the executable spans once loaded: an ELF file's
    loadable segments (PT_LOAD) from the lowest address to the highest end,
    a Mach-O file's segments likewise, a PE file's SizeOfImage. Every
    location a report shows lies below it."""
    data = read_head(path)
    if data[:4] == b"\0asm":
        return os.path.getsize(path)  # fixed locations, far below the module's size
    if data[:2] == b"MZ":
        pe, = struct.unpack_from("<I", data, 0x3C)
        return struct.unpack_from("<I", data, pe + 24 + 56)[0]
    if data[:4] == b"\xcf\xfa\xed\xfe":
        segments = macho_segments(data)
        return max(a + n for a, n in segments) - min(a for a, _ in segments)
    loads = [(start, start + size) for kind, start, size in elf_program_headers(data) if kind == 1]
    return max(end for _, end in loads) - min(start for start, _ in loads)


def wasm_initial_pages(path):
    """The pages of memory (64 KiB each) the WebAssembly module at |path|
    starts with: its memory section's initial size."""
    with open(path, "rb") as f:
        data = f.read()

    def number(at):  # unsigned LEB128: (value, where the next field begins)
        value = shift = 0
        while True:
            byte = data[at]
            value |= (byte & 0x7F) << shift
            at, shift = at + 1, shift + 7
            if byte < 0x80:
                return value, at

    at = 8  # past the magic number and the version
    while at < len(data):
        section, (size, body) = data[at], number(at + 1)
        if section == 5:  # memory: a count, then each memory's flags and initial size
            _, flags_at = number(body)
            return number(flags_at + 1)[0]
        at = body + size
    raise ValueError("%s declares no memory of its own" % path)


_image_sizes = {}


def image_size_of(path):
    if path not in _image_sizes:
        _image_sizes[path] = image_size(path)
    return _image_sizes[path]


_unprivileged_wine = None


def unprivileged_wine_env():
    """Wine refuses a prefix that belongs to another user: the unprivileged
    user gets one of its own, made on first use and removed at exit."""
    global _unprivileged_wine
    if _unprivileged_wine is None:
        home = tempfile.mkdtemp(prefix="lorvink-wine-user-")
        fd = open_folder(home)
        try:
            os.fchown(fd, UNPRIVILEGED_UID, UNPRIVILEGED_UID)
        finally:
            os.close(fd)
        # Its wine server's folder too (wine makes it in TMPDIR), so that
        # goes with the rest.
        env = wine.environment(WINDOWS_BITS, os.path.join(home, "prefix"), dict(os.environ, HOME=home, TMPDIR=home))
        as_user = AS_UNPRIVILEGED
        wine.start_session(env, as_user, cwd=home)

        def remove():
            wine.end_session(env, as_user, cwd=home)
            shutil.rmtree(home, ignore_errors=True)

        atexit.register(remove)
        _unprivileged_wine = env
    return _unprivileged_wine


def wine_could_not_run(proc):
    """A run that ended without a word from the tool: no console text, and
    a status other than 0."""
    return proc.returncode != 0 and not proc.stdout


class Result:
    def __init__(self, status, out):
        self.status = status
        self.out = out


class ToolTestCase(unittest.TestCase):
    """Each test gets a folder of its own, which only its owner may change;
    the unprivileged user gets one of its own inside it (user_dir)."""

    def setUp(self):
        if not EXE:
            self.skipTest("LORVINK_EXE is not set")
        self.dir = tempfile.mkdtemp(prefix="lorvink-e2e-")
        set_mode(self.dir, 0o755)
        self.addCleanup(self._remove_dir)

    def _remove_dir(self):
        if os.geteuid() != 0:
            # Folders a case closed to this user are opened again, each
            # through its parent's descriptor and never through a link.
            for _, dirs, _, fd in os.fwalk(self.dir):
                for d in dirs:
                    try:
                        os.chmod(d, 0o700, dir_fd=fd, follow_symlinks=False)
                    except (OSError, NotImplementedError):  # a link: left alone
                        pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def user_dir(self):
        """The unprivileged user's own folder, made on first use: it may
        write there, so root only renames files in, reads them without
        following links, and changes nothing there by path."""
        path = self.path(USER_FOLDER)
        if not os.path.lexists(path):
            os.mkdir(path, 0o755)
            fd = open_folder(path)
            try:
                os.fchown(fd, UNPRIVILEGED_UID, UNPRIVILEGED_UID)
            finally:
                os.close(fd)
        return path

    def home(self, unprivileged):
        """Where a run as that user takes place, as a prefix of names in the
        test's folder: the user's own folder, or the test's."""
        if not unprivileged:
            return ""
        self.user_dir()
        return USER_FOLDER + "/"

    def _folder_others_write(self, folder):
        """Whether another user may add or rename names in |folder|: the
        unprivileged user's own folder, or a folder open to all. Anything
        else in the test's folder must be this user's own."""
        held = os.lstat(folder)
        if not stat.S_ISDIR(held.st_mode):
            raise AssertionError("%s is not a folder" % folder)
        if held.st_uid == os.geteuid() and not held.st_mode & 0o022:
            return False
        inside = os.path.relpath(folder, self.dir)
        if inside == USER_FOLDER or (held.st_uid == os.geteuid() and held.st_mode & stat.S_ISVTX):
            return True
        raise AssertionError("%s may be changed by others, and is no folder of theirs to write in" % folder)

    def write(self, name, data, mode=None):
        """Writes the file |name| of the test's folder, with |mode| or the
        one a plain open would give it. It is made in the test's folder,
        which only this user may change, its mode set on its descriptor,
        and renamed into place: whatever stands at the name, a link
        another user planted included, is replaced, never followed (in a
        sticky folder, another user's name is refused)."""
        if name.startswith(USER_FOLDER + "/"):
            self.user_dir()
        p = self.path(name)
        folder = self.dir
        for part in os.path.relpath(os.path.dirname(p), self.dir).split(os.sep):
            if part == ".":
                continue
            if self._folder_others_write(folder):
                raise AssertionError("no file is made below a folder others may write in: %s" % name)
            folder = os.path.join(folder, part)
            if not os.path.lexists(folder):
                os.mkdir(folder)
        # Made beside the name where only this user may change that folder
        # (it may be a file system of its own), else in the test's folder.
        fd, made = tempfile.mkstemp(prefix=".made-", dir=self.dir if self._folder_others_write(folder) else folder)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                os.fchmod(f.fileno(), (0o666 & ~_UMASK) if mode is None else mode)
            os.rename(made, p)
        finally:
            if os.path.lexists(made):
                os.remove(made)
        return p

    def read(self, name):
        """The bytes of |name|: through a link in a folder only this user
        may change, never through one in a folder another may write in."""
        p = self.path(name)
        follow = not self._folder_others_write(os.path.dirname(p))
        with open(os.open(p, os.O_RDONLY | (0 if follow else os.O_NOFOLLOW)), "rb") as f:
            return f.read()

    def chmod(self, name, mode):
        """Sets the mode of |name| itself, never of what a link there leads to."""
        os.chmod(self.path(name), mode, follow_symlinks=False)

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def listing(self):
        return sorted(os.listdir(self.dir))

    def run_tool(self, *args, exe=None, stdout=subprocess.PIPE, preexec=None, cwd=None,
                 limits=(), unprivileged=False, stdin=subprocess.DEVNULL, env=None, timeout=120,
                 runner_options=()):
        """Runs the tool in the test's folder; returns its status and the
        bytes it wrote to standard output. |runner_options| go to the
        runner's own command (Node's, under WASI)."""
        env = dict(os.environ, **(env or {}))
        runner = RUNNER[:1] + list(runner_options) + RUNNER[1:]
        if unprivileged and os.geteuid() == 0:
            # A copy in the test's folder: the build folder may be closed to others.
            exe = exe or self.copy_exe(MODULE)
            if WASI:
                # The runner's script too, for the same reason.
                runner = runner[:-1] + [shutil.copy(RUNNER[-1], self.path(os.path.basename(RUNNER[-1])))]
            command = AS_UNPRIVILEGED + runner + [exe] + list(args)
            cwd = cwd or self.user_dir()
            if WINDOWS:
                env.update(unprivileged_wine_env())
        else:
            command = runner + [exe or EXE] + list(args)

        def child_setup():
            die_with_parent()  # a run left waiting on a FIFO ends with the suite
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            for which, value in limits:
                resource.setrlimit(which, (value, value))
            if preexec:
                preexec()

        def run():
            return subprocess.run(command, cwd=cwd or self.dir, stdin=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, preexec_fn=child_setup, env=env,
                                  timeout=timeout, close_fds=True)

        proc = run()
        stderr = proc.stderr
        if WINDOWS:
            said, stderr = wine.wine_lines(proc.stderr)
            if wine.tool_crashed(said):
                # A crash is the tool's, whatever else wine said: never run again.
                self.fail("the tool crashed under wine (status %d); wine said:\n%s"
                          % (proc.returncode, said.decode(errors="replace")))
            if said and wine_could_not_run(proc):
                # Wine, not the tool: it said why, and the tool printed
                # nothing. Noted for the suite's summary and run once more.
                # A silent status 1 with nothing from wine is the tool's own
                # and is never run again.
                sys.stderr.write(wine.note_failed_once(self.id(), proc.returncode, said))
                proc = run()
                said, stderr = wine.wine_lines(proc.stderr)
                if said and (wine_could_not_run(proc) or wine.tool_crashed(said)):
                    self.fail("wine could not run the tool, twice (status %d, no output); wine said:\n%s"
                              % (proc.returncode, said.decode(errors="replace")))
            if said:
                sys.stderr.write("wine said, in %s:\n%s" % (self.id(), said.decode(errors="replace")))
        self.assertEqual(stderr.decode(errors="replace"), "", "nothing may go to standard error")
        return Result(proc.returncode, proc.stdout)

    @staticmethod
    def command(*args, exe=None):
        """The command line that starts the tool with args, for tests that
        start it themselves."""
        return RUNNER + [exe or EXE] + list(args)

    def copy_exe(self, name):
        """A copy of the executable the unprivileged user can run too."""
        with open(EXE, "rb") as f:
            return self.write(name, f.read(), mode=0o755)

    def mount_tmpfs(self, name, size):
        """A tmpfs of |size| at the folder |name|, unmounted at the end of
        the case. Made only in the suite's own mount namespace, so a suite
        killed halfway leaves no mount, and no file on it, behind."""
        if not (LINUX and os.geteuid() == 0):
            self.skipTest("mounting a tmpfs needs root on Linux")
        if not PRIVATE_MOUNTS:
            self.skipTest("a case mounts only in the suite's own mount namespace, which run_suite.py makes as root")
        target = self.path(name)
        os.makedirs(target)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=755" % size, "tmpfs", target],
                               capture_output=True, text=True, timeout=20)
        if mount.returncode != 0:
            self.skipTest("this machine refuses a tmpfs mount: " + mount.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "--lazy", target], check=False, timeout=20)
        return target

    def assertDumped(self, result, output, lump, offset=124):
        """Status 0, the size line alone, and |output| holding the lump."""
        self.assertEqual((result.status, result.out), (0, size_line(len(lump), offset)))
        self.assertEqual(self.read(output), lump)

    def assertFailure(self, result, message, before=b"", kind="EInOutError", module=None):
        """Exit status 1, the lines written before the failure intact, then
        exactly the two report lines, with a location inside the
        executable's image. Returns the location."""
        self.assertEqual(result.status, 1, result.out)
        self.assertTrue(result.out.startswith(before), result.out)
        match = re.fullmatch(report_pattern(message, kind, module), result.out[len(before):])
        self.assertIsNotNone(match, result.out)
        location = int(match.group(1), 16)
        self.assertTrue(0 < location < image_size_of(EXE),
                        "location %s outside the image of %d bytes" % (match.group(1), image_size_of(EXE)))
        return match.group(1)

    def as_users(self):
        """Who to run a case as where privilege could change the result:
        the user running the suite and, when that is root, the unprivileged
        user too. Yields (label, unprivileged)."""
        yield ("root" if os.geteuid() == 0 else "this user"), False
        if DROPS_PRIVILEGE:
            yield "unprivileged", True

#!/usr/bin/env python3
"""Runs a command in a scratch folder of its own, which is removed when the
command ends, however it ends: `make test` runs every suite through it.

usage: with-scratch-folder.py [--unless-inside] COMMAND [ARG...]

The folder is made in TMPDIR (/tmp when that is unset), owned by the user
running this, mode 0755 (so a user the command switches to can reach a
folder of its own inside), and TMPDIR, TMP and TEMP name it for the command:
Python's tempfile, Node's os.tmpdir(), the unit tests and the browsers take
it from there. LORVINK_SCRATCH_WATCHER names the watcher's process, for the
test of this runner, and says to --unless-inside that a run is under way:
with that option, a command started inside another run of this runner (its
TMPDIR that run's folder) runs there as it is, without a folder of its own,
so each suite ctest starts has one under a bare ctest and make test's paths
grow no longer.

As root on Linux the command runs in a PID namespace of its own (with a
mount namespace of its own, for a /proc that shows its processes): every
process it starts ends when it ends, or when this runner is killed, as the
kernel ends a namespace whose first process is gone. Elsewhere this runner
is the subreaper of the command's processes and ends what is left of them
when the command ends.

A watcher in a session of its own, outside the command's tree of processes
(which a test runner kills whole), waits for this runner's end on a socket,
then for the namespace's last process (or, without one, for the command's
end, and then ends each process whose TMPDIR lies in the folder), and
removes the folder: so the folder goes even when this runner is killed with
SIGKILL. This runner removes it itself when the command ends.

The removal works through descriptors from the folder's parent down,
follows no link, and never enters a folder that is the root of a mount (or
another file system): what is still mounted stays, and this runner names
it and fails. The parent must be a folder that no other user may rename in
(one open to all must be sticky, as /tmp is).

The exit status is the command's (128 + N for a command ended by signal N),
or 1 when something could not be removed.
"""
import ctypes
import os
import secrets
import select
import signal
import socket
import stat
import struct
import sys

PREFIX = "lorvink-scratch-"
MODE = 0o755
WATCHER_VARIABLE = "LORVINK_SCRATCH_WATCHER"
# Seconds the watcher waits for the namespace's processes to be gone once
# this runner has ended; each was sent SIGKILL by the kernel.
NAMESPACE_BOUND = 60
# Rounds of ending processes the watcher makes without a namespace, each
# for the ones the round before may have started.
SWEEPS = 20

LINUX = sys.platform.startswith("linux")
_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS = 0x00020000
CLONE_NEWPID = 0x20000000
MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x8, 0x4000, 0x40000
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
AT_SYMLINK_NOFOLLOW = 0x100
AT_NO_AUTOMOUNT = 0x800
STATX_TYPE = 0x1
STATX_ATTR_MOUNT_ROOT = 0x2000
OPEN_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


def fail(message):
    sys.stderr.write("with-scratch-folder: %s\n" % message)
    sys.exit(1)


def libc_call(name, *args):
    if getattr(_libc, name)(*args) != 0:
        number = ctypes.get_errno()
        raise OSError(number, "%s: %s" % (name, os.strerror(number)))


# --- The folder ------------------------------------------------------------

def open_parent(path):
    """A descriptor of the folder the scratch folder goes in, which no other
    user may rename in: its owner is this user or root, and, open to
    others, it is sticky."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    held = os.fstat(fd)
    if held.st_uid not in (0, os.geteuid()):
        fail("%s belongs to another user, who may rename anything in it" % path)
    if held.st_mode & 0o022 and not held.st_mode & stat.S_ISVTX:
        fail("others may rename in %s, which is not sticky" % path)
    return fd


def make_folder(parent_fd):
    """Makes the folder in the parent; returns its name and (device, inode)."""
    for _ in range(100):
        name = PREFIX + secrets.token_hex(6)
        try:
            os.mkdir(name, 0o700, dir_fd=parent_fd)
            break
        except FileExistsError:
            continue
    else:
        fail("no free name for a scratch folder")
    fd = os.open(name, OPEN_FOLDER, dir_fd=parent_fd)
    try:
        held = os.fstat(fd)
        if held.st_uid != os.geteuid():
            fail("the scratch folder %s is not this user's own" % name)
        os.fchmod(fd, MODE)
    finally:
        os.close(fd)
    return name, (held.st_dev, held.st_ino)


def mount_root(folder_fd, name, device):
    """Whether the folder |name| is the root of a mount: another file
    system's, or a bind mount of this one (statx says so since Linux 5.8)."""
    if os.stat(name, dir_fd=folder_fd, follow_symlinks=False).st_dev != device:
        return True
    if not LINUX or not hasattr(_libc, "statx"):
        return False
    buffer = ctypes.create_string_buffer(256)
    if _libc.statx(folder_fd, os.fsencode(name), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, buffer) != 0:
        return True  # it cannot be told: left alone
    attributes, = struct.unpack_from("Q", buffer, 8)
    known, = struct.unpack_from("Q", buffer, 56)
    return bool(known & attributes & STATX_ATTR_MOUNT_ROOT)


def open_inside(folder_fd, name, expected):
    """A descriptor of the folder |name| in |folder_fd|, the one |expected|
    (an lstat) found, or None. One closed to this user is opened to it
    first, without following a link."""
    for attempt in range(2):
        try:
            fd = os.open(name, OPEN_FOLDER, dir_fd=folder_fd)
        except PermissionError:
            if attempt:
                return None
            try:
                os.chmod(name, 0o700, dir_fd=folder_fd, follow_symlinks=False)
            except (OSError, NotImplementedError):
                return None
            continue
        except OSError:
            return None
        held = os.fstat(fd)
        if (held.st_dev, held.st_ino) == (expected.st_dev, expected.st_ino):
            return fd
        os.close(fd)
        return None
    return None


def remove_name(folder_fd, name, folder):
    """Removes the file, link or empty folder |name| from the folder open
    at |folder_fd|, made writable to this user first where it was not.
    False where it stays."""
    remove = os.rmdir if folder else os.unlink
    for attempt in range(2):
        try:
            remove(name, dir_fd=folder_fd)
            return True
        except FileNotFoundError:
            return True
        except PermissionError:
            if attempt:
                return False
            try:
                os.fchmod(folder_fd, 0o700)
            except OSError:
                return False
        except OSError:
            return False
    return False


def empty_folder(folder_fd, device, path, left):
    """Removes everything in the folder open at |folder_fd|, whose name is
    |path|; adds to |left| what stays: mount points, and whatever could not
    be removed."""
    with os.scandir(folder_fd) as entries:
        names = [entry.name for entry in entries]
    for name in names:
        inside = os.path.join(path, name)
        try:
            held = os.stat(name, dir_fd=folder_fd, follow_symlinks=False)
        except FileNotFoundError:
            continue
        if not stat.S_ISDIR(held.st_mode):
            if not remove_name(folder_fd, name, folder=False):
                left.append(inside)
            continue
        if mount_root(folder_fd, name, device):
            left.append(inside + " (mounted)")
            continue
        fd = open_inside(folder_fd, name, held)
        if fd is None:
            left.append(inside)
            continue
        before = len(left)
        try:
            empty_folder(fd, device, inside, left)
        finally:
            os.close(fd)
        if len(left) == before and not remove_name(folder_fd, name, folder=True):
            left.append(inside)


def remove_folder(parent_fd, name, identity):
    """Removes the scratch folder and everything in it; returns what
    stays, each with its path."""
    try:
        held = os.stat(name, dir_fd=parent_fd, follow_symlinks=False)
    except FileNotFoundError:
        return []
    if (held.st_dev, held.st_ino) != identity:
        return [name + " (another file is there now, or a mount)"]
    fd = open_inside(parent_fd, name, held)
    if fd is None:
        return [name]
    left = []
    try:
        empty_folder(fd, held.st_dev, name, left)
    finally:
        os.close(fd)
    if not left and not remove_name(parent_fd, name, folder=True):
        left.append(name)
    return left


# --- Processes -------------------------------------------------------------

def ours(environment, folder):
    """Whether a process's first environment puts its TMPDIR in |folder|."""
    for entry in environment.split(b"\0"):
        if entry.startswith(b"TMPDIR="):
            value = entry[len(b"TMPDIR="):]
            return value == folder or value.startswith(folder + b"/")
    return False


PF_KTHREAD = 0x00200000


def settled(pid):
    """Whether the process |pid|, whose environment reads empty, will never
    show one: a zombie or a kernel thread, not a program in the middle of
    its exec."""
    with open("/proc/%d/stat" % pid) as f:
        data = f.read()
    fields = data[data.rindex(")") + 2:].split()
    return fields[0] == "Z" or int(fields[6]) & PF_KTHREAD != 0


def end_processes_in(folder):
    """Sends SIGKILL to every process this user may see whose TMPDIR lies in
    |folder|, in rounds, until a round finds none, and none in the middle
    of an exec, whose environment cannot be read yet. A process is held by
    a descriptor of its own while its environment is read, so a number
    used again is never taken for it."""
    folder = os.fsencode(folder)
    for _ in range(SWEEPS):
        clean = True
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                pidfd = os.pidfd_open(int(entry))
            except OSError:
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environment = f.read()
                if select.select([pidfd], [], [], 0)[0]:
                    continue  # ended
                if ours(environment, folder):
                    signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                    clean = False
                elif not environment and not settled(int(entry)):
                    clean = False
            except OSError:
                pass
            finally:
                os.close(pidfd)
        if clean:
            return


def children():
    """This process's children (Linux's /proc/PID/task/TID/children)."""
    found = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/children" % task) as f:
                found += [int(pid) for pid in f.read().split()]
        except OSError:
            pass
    return found


def end_descendants():
    """As their subreaper, ends what is left of the command's processes:
    each child is killed and reaped, and the ones it leaves behind become
    children in turn."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid:
            continue
        for child in children():
            try:
                os.kill(child, signal.SIGKILL)  # not yet reaped: the number is still the child's
            except ProcessLookupError:
                pass
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return


def status_of(wait_status):
    if os.WIFSIGNALED(wait_status):
        return 128 + os.WTERMSIG(wait_status)
    return os.waitstatus_to_exitcode(wait_status)


def start_command(command, environment, interrupt, parent_pidfd):
    """In a child: dies with its parent, takes back the signal dispositions
    Python changed, and runs the command."""
    if LINUX:
        libc_call("prctl", PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if select.select([parent_pidfd], [], [], 0)[0]:
            os._exit(1)  # the parent ended before the line above: so does this
    signal.signal(signal.SIGINT, interrupt)
    for number in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    try:
        os.execvpe(command[0], command, environment)
    except OSError as e:
        sys.stderr.write("with-scratch-folder: %s: %s\n" % (command[0], e.strerror))
        os._exit(127)


def first_process(command, environment, interrupt, parent_pidfd, runner_end):
    """The namespace's first process: it gets a mount namespace and a /proc
    of its own, starts the command, reaps every process left to it, and,
    once the command has ended, ends the rest; its status is the
    command's. It holds no end of the watcher's socket, which must close
    with the runner."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        runner_end.close()
        libc_call("prctl", PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if select.select([parent_pidfd], [], [], 0)[0]:
            os._exit(1)
        libc_call("unshare", CLONE_NEWNS)
        libc_call("mount", None, b"/", None, MS_REC | MS_PRIVATE, None)
        libc_call("mount", b"proc", b"/proc", b"proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, None)
        command_pid = os.fork()
        if command_pid == 0:
            start_command(command, environment, interrupt, parent_pidfd)
        status = None
        while True:
            try:
                pid, wait_status = os.waitpid(-1, 0)
            except ChildProcessError:
                break
            if pid == command_pid:
                status = status_of(wait_status)
            if status is not None:
                try:
                    os.kill(-1, signal.SIGKILL)  # every other process of the namespace
                except ProcessLookupError:
                    pass
        os._exit(status)
    except BaseException as e:  # never back into the runner's code in this process
        sys.stderr.write("with-scratch-folder: %s\n" % e)
        os._exit(1)


# --- The watcher -----------------------------------------------------------

def keep_only(descriptors):
    """Closes every descriptor but |descriptors|, with 0 to 2 on
    /dev/null: the watcher holds none of a test runner's pipes open."""
    null = os.open(os.devnull, os.O_RDWR)
    for fd in range(3):
        os.dup2(null, fd)
    os.close(null)
    for name in os.listdir("/proc/self/fd") if LINUX else [str(fd) for fd in range(3, 1024)]:
        fd = int(name)
        if fd > 2 and fd not in descriptors:
            try:
                os.close(fd)
            except OSError:
                pass


def watch(connection, parent_fd, name, identity, folder):
    """Tells the runner its number, waits for the runner's end, then for
    the namespace's (or ends the command's processes itself), and removes
    the folder."""
    os.setsid()
    os.chdir("/")
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    keep_only({connection.fileno(), parent_fd})
    connection.sendall(struct.pack("q", os.getpid()))
    said, process = b"", None
    try:
        said, descriptors, _, _ = socket.recv_fds(connection, 1, 1)
        process = descriptors[0] if descriptors else None
        while connection.recv(1):
            pass
    except OSError:
        pass
    if process is not None:
        # The namespace's first process, whose end is the namespace's; or
        # the command, which dies with the runner but may start a process
        # until it does.
        select.select([process], [], [], NAMESPACE_BOUND)
    if said != b"n" and LINUX:
        end_processes_in(folder)
    remove_folder(parent_fd, name, identity)


def start_watcher(parent_fd, name, identity, folder):
    """The watcher, in a session of its own and a child of no process of
    the command's tree; returns the runner's end of its socket and the
    watcher's number."""
    connection, watcher_end = socket.socketpair()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        try:
            connection.close()
            if os.fork() == 0:
                try:
                    watch(watcher_end, parent_fd, name, identity, folder)
                finally:
                    os._exit(0)
        finally:
            os._exit(0)
    watcher_end.close()
    os.waitpid(pid, 0)
    said = b""
    while len(said) < 8:
        chunk = connection.recv(8 - len(said))
        if not chunk:
            fail("the watcher did not start")
        said += chunk
    return connection, struct.unpack("q", said)[0]


# --- The runner ------------------------------------------------------------

def main(command):
    parent = os.path.abspath(os.environ.get("TMPDIR") or "/tmp")
    try:
        parent_fd = open_parent(parent)
        name, identity = make_folder(parent_fd)
    except OSError as e:
        fail("no scratch folder in %s: %s" % (parent, e.strerror))
    folder = os.path.join(parent, name)
    connection, watcher = start_watcher(parent_fd, name, identity, folder)
    environment = dict(os.environ, TMPDIR=folder, TMP=folder, TEMP=folder)
    environment[WATCHER_VARIABLE] = str(watcher)
    # A terminal's interrupt reaches the command itself; this runner stays
    # to remove the folder.
    interrupt = signal.getsignal(signal.SIGINT)
    interrupt = signal.SIG_IGN if interrupt == signal.SIG_IGN else signal.SIG_DFL
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    own_pidfd = os.pidfd_open(os.getpid()) if LINUX else -1
    namespace = False
    if LINUX and os.geteuid() == 0:
        try:
            libc_call("unshare", CLONE_NEWPID)
            namespace = True
        except OSError as e:
            sys.stderr.write("with-scratch-folder: no PID namespace (%s): the command's processes are"
                             " ended as their subreaper instead\n" % e.strerror)
    sys.stdout.flush()
    sys.stderr.flush()
    if namespace:
        pid = os.fork()
        if pid == 0:
            first_process(command, environment, interrupt, own_pidfd, connection)
        pidfd = os.pidfd_open(pid)
        socket.send_fds(connection, [b"n"], [pidfd])
        os.close(pidfd)
        _, wait_status = os.waitpid(pid, 0)
        status = status_of(wait_status)
    else:
        if LINUX:
            libc_call("prctl", PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        pid = os.fork()
        if pid == 0:
            start_command(command, environment, interrupt, own_pidfd)
        if LINUX:
            pidfd = os.pidfd_open(pid)
            socket.send_fds(connection, [b"c"], [pidfd])
            os.close(pidfd)
        _, wait_status = os.waitpid(pid, 0)
        status = status_of(wait_status)
        if LINUX:
            end_descendants()
    left = remove_folder(parent_fd, name, identity)
    connection.close()
    if left:
        sys.stderr.write("with-scratch-folder: left in %s, which could not be removed:\n" % parent)
        sys.stderr.writelines("  %s\n" % path for path in left)
        return status or 1
    return status


def inside_a_run():
    """Whether this process runs inside another run of this runner: TMPDIR,
    TMP and TEMP name one of its folders, which is there (its watcher
    removes it once that run has ended, with every process of the run).
    The watcher's number is not asked after: as root, the run's processes
    see their own numbers, not the watcher's."""
    folder = os.environ.get("TMPDIR", "")
    if WATCHER_VARIABLE not in os.environ or not os.path.basename(folder).startswith(PREFIX):
        return False
    if os.environ.get("TMP") != folder or os.environ.get("TEMP") != folder:
        return False
    try:
        held = os.lstat(folder)
    except OSError:
        return False
    return stat.S_ISDIR(held.st_mode) and held.st_uid in (0, os.geteuid())


if __name__ == "__main__":
    arguments = sys.argv[1:]
    unless_inside = arguments[:1] == ["--unless-inside"]
    if unless_inside:
        arguments = arguments[1:]
    if not arguments:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        sys.exit(2)
    if unless_inside and inside_a_run():
        try:
            os.execvp(arguments[0], arguments)
        except OSError as e:
            sys.stderr.write("with-scratch-folder: %s: %s\n" % (arguments[0], e.strerror))
            sys.exit(127)
    sys.exit(main(arguments))

"""The FUSE test file system (tests/helpers/test_fs.cc) for one case: the
files of a backing folder at a mount point, with the fault its mode
chooses, in a mount namespace of the helper's own, so nothing of it is seen
outside the case or outlives it.

LORVINK_TEST_FS names the helper. Files under the mount are reached from
outside through /proc/PID/root; a command runs inside the namespace through
nsenter.
"""
import os
import signal
import subprocess

from harness import IN_CI, read_line_within

HELPER = os.environ.get("LORVINK_TEST_FS", "")
BOUND = 20  # seconds for the mount to come, and for the helper to end


class Unavailable(Exception):
    """This machine mounts no FUSE file system; the case is skipped with
    the reason (a failure under CI where it is only the helper missing)."""


class FuseMount:
    """with FuseMount(mode, backing, mountpoint[, name]) as fs: ...

    Waits for the helper to say the mount is made; stop() (or the end of
    the with block) kills the helper and waits for it, which ends any read
    still waiting on the file system and closes every file the helper held
    open."""

    def __init__(self, mode, backing, mountpoint, *extra):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            raise Unavailable("mounting a FUSE file system takes root and /dev/fuse")
        if not HELPER:
            message = "the FUSE test file system was not built (Debian packages fuse3 and libfuse3-dev)"
            if IN_CI:
                raise AssertionError(message)
            raise Unavailable(message)
        self.mountpoint = os.path.abspath(mountpoint)
        self.errors = None
        self.server = subprocess.Popen([HELPER, mode, backing, self.mountpoint] + list(extra),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = read_line_within(self.server.stdout, BOUND)
        if said != b"mounted\n":
            ended = self.server.poll() is not None
            errors = self.stop()
            if ended:
                raise Unavailable("this machine mounts no FUSE file system: %s" % errors.strip())
            raise AssertionError("the FUSE file system was not mounted within %d s: %r %s" % (BOUND, said, errors))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, name=""):
        """|name| under the mount, as seen from outside the namespace."""
        return "/proc/%d/root%s" % (self.server.pid, os.path.join(self.mountpoint, name))

    def inside(self, command, cwd=None):
        """|command| run inside the namespace, in |cwd| (the mount point
        unless said)."""
        return (["nsenter", "--mount=/proc/%d/ns/mnt" % self.server.pid, "--",
                 "env", "--chdir=" + (cwd or self.mountpoint), "--"] + list(command))

    def next_line(self):
        """The helper's next line on standard output ("hung" as a read
        starts waiting), or what came of it, within the bound."""
        return read_line_within(self.server.stdout, BOUND)

    def unmount_lazily(self):
        """umount -l inside the namespace: the mount is gone at once, and a
        read still waiting on it ends."""
        subprocess.run(self.inside(["umount", "-l", self.mountpoint], cwd="/"), check=True, capture_output=True,
                       timeout=BOUND)

    def stop(self):
        """Kills the helper and waits for it; returns what it said on
        standard error."""
        if self.errors is None:
            if self.server.poll() is None:
                self.server.send_signal(signal.SIGKILL)
            _, errors = self.server.communicate(timeout=BOUND)
            self.errors = errors.decode(errors="replace")
        return self.errors

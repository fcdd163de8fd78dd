"""The runner that gives each run of make test's suites a scratch folder
(tools/with-scratch-folder.py): the folder the command gets, and its
removal, with every process the command started, when the command ends
and when the runner is killed with SIGKILL halfway; as root and as the
unprivileged user. A command here plays a suite: it reports each state it
reaches on a pipe, and the runner is killed once it is there."""
import ctypes
import json
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(os.path.dirname(HERE), "tools", "with-scratch-folder.py")
UNPRIVILEGED_UID = 65534
AS_UNPRIVILEGED = ["setpriv", "--reuid=%d" % UNPRIVILEGED_UID, "--regid=%d" % UNPRIVILEGED_UID, "--clear-groups", "--"]
LINUX = sys.platform.startswith("linux")
BOUND = 60  # seconds for a state to come, and for the runner's watcher to end
MARK = "LORVINK_SCRATCH_TEST_MARK"

# The suite the runner runs: it reports its folder, then fills it as a
# suite does (folders in folders, one closed to its owner and one
# read-only, each with files; links out of the folder; a process in a
# session of its own, which outlives the command unless the runner ends
# it), reports again, and ends. After each report it waits for a line on
# its standard input before it goes on.
SUITE = r"""
import json, os, subprocess, sys, tempfile
report = os.fdopen(int(sys.argv[1]), "w")
outside, mark = sys.argv[2], sys.argv[3]
folder = os.environ["TMPDIR"]
held = os.lstat(folder)
said = dict(folder=folder, tmp=os.environ["TMP"], temp=os.environ["TEMP"], tempfile=tempfile.gettempdir(),
            uid=held.st_uid, mode=held.st_mode & 0o7777, watcher=int(os.environ["LORVINK_SCRATCH_WATCHER"]))
def say(state):
    report.write(json.dumps(dict(said, state=state)) + "\n")
    report.flush()
    sys.stdin.readline()
say("made")
case = tempfile.mkdtemp(prefix="case-")
os.makedirs(os.path.join(case, "a", "b", "c"))
for name in ("a/f", "a/b/c/f", "closed/f", "read-only/f"):
    os.makedirs(os.path.dirname(os.path.join(case, name)), exist_ok=True)
    with open(os.path.join(case, name), "w") as f:
        f.write(name)
os.chmod(os.path.join(case, "closed"), 0)
os.chmod(os.path.join(case, "read-only"), 0o555)
os.symlink(outside, os.path.join(case, "out"))
os.symlink(os.path.join(outside, "kept"), os.path.join(folder, "kept"))
process = subprocess.Popen([sys.executable, "-c", "import time; print(flush=True); time.sleep(600)"],
                           start_new_session=True, env=dict(os.environ, %s=mark), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
process.stdout.readline()  # running, with its environment in place
say("filled")
sys.exit(3)
""" % MARK


def reachable_by_all(path):
    """Whether any user may run the file |path|: every folder on its way
    open to all, and the file readable and executable by all."""
    path = os.path.realpath(path)
    folder = os.path.dirname(path)
    while folder != os.path.dirname(folder):
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return False
        folder = os.path.dirname(folder)
    return os.stat(path).st_mode & (stat.S_IROTH | stat.S_IXOTH) == stat.S_IROTH | stat.S_IXOTH


def marked_processes(mark):
    """The processes whose environment carries |mark|."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ("%s=%s" % (MARK, mark)).encode() in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
    return found


def end_processes(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Run:
    """The runner, run by the test with SUITE as its command, as root or as
    the unprivileged user, its folders made in |parent|."""

    def __init__(self, case, parent, unprivileged):
        self.case = case
        self.parent = parent
        self.mark = uuid.uuid4().hex
        case.addCleanup(lambda: end_processes(marked_processes(self.mark)))
        self.outside = tempfile.mkdtemp(prefix="outside-")
        case.addCleanup(shutil.rmtree, self.outside, ignore_errors=True)
        with open(os.path.join(self.outside, "kept"), "w") as f:
            f.write("kept")
        fd = os.open(self.outside, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        try:
            os.fchmod(fd, 0o755)
        finally:
            os.close(fd)
        python = sys.executable
        if unprivileged:
            python = next((p for p in (sys.executable, "/usr/bin/python3") if p and reachable_by_all(p)), None)
            if python is None or not reachable_by_all(RUNNER):
                case.skipTest("Python or the runner lies where the unprivileged user cannot run it")
        read_end, write_end = os.pipe()
        command = [python, RUNNER, python, "-c", SUITE, str(write_end), self.outside, self.mark]
        self.proc = subprocess.Popen((AS_UNPRIVILEGED if unprivileged else []) + command, pass_fds=(write_end,),
                                     env=dict(os.environ, TMPDIR=parent), stdin=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd="/")
        os.close(write_end)
        self.reports = os.fdopen(read_end, "rb")
        case.addCleanup(self.reports.close)
        case.addCleanup(self._end)
        self.said = None

    def _end(self):
        if self.proc.returncode is None:
            self.proc.kill()
            self.proc.wait(BOUND)  # ended, and the command with it, before its input closes
        self.proc.communicate()

    def wait_for(self, state):
        """Waits for the command to report |state|, letting it go on from
        each state before; returns what it said."""
        while True:
            ready, _, _ = select.select([self.reports], [], [], BOUND)
            self.case.assertTrue(ready, "the command did not reach the state %r within %d s" % (state, BOUND))
            line = self.reports.readline()
            if not line:
                self.case.fail("the command ended before the state %r: %s"
                               % (state, self.proc.communicate()[1].decode(errors="replace")))
            self.said = json.loads(line)
            if self.said["state"] == state:
                return self.said
            self.proc.stdin.write(b"\n")
            self.proc.stdin.flush()

    def kill_runner(self):
        """SIGKILL to the runner, and the wait for its watcher to end."""
        watcher = os.pidfd_open(self.said["watcher"])  # alive: it waits for the runner
        try:
            self.proc.kill()
            self.proc.wait(BOUND)  # its input still open: the command goes no further
            ready, _, _ = select.select([watcher], [], [], BOUND)
            self.case.assertTrue(ready, "the watcher did not end within %d s of the runner's end" % BOUND)
        finally:
            os.close(watcher)

    def end_command(self):
        """Lets the command go on to its end; returns the runner's status
        and what it said on standard error."""
        _, errors = self.proc.communicate(b"\n" * 2, timeout=BOUND)
        return self.proc.returncode, errors.decode(errors="replace")


@unittest.skipUnless(LINUX, "the runner's processes and its watcher need Linux")
class ScratchFolderTest(unittest.TestCase):
    def users(self):
        """(label, whether the unprivileged user), the unprivileged user
        only where the test runs as root and setpriv can switch to it."""
        yield ("root" if os.geteuid() == 0 else "this user"), False
        if os.geteuid() == 0 and shutil.which("setpriv"):
            yield "unprivileged", True

    def parent_for(self, unprivileged):
        """A folder of the runner's user's own, for the runner's folders."""
        parent = tempfile.mkdtemp(prefix="parent-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        if unprivileged:
            fd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
            try:
                os.fchown(fd, UNPRIVILEGED_UID, UNPRIVILEGED_UID)
                os.fchmod(fd, 0o755)
            finally:
                os.close(fd)
        return parent

    def assertLeftNothing(self, run):
        self.assertEqual(os.listdir(run.parent), [], "the runner's folder is still there")
        with open(os.path.join(run.outside, "kept")) as f:
            self.assertEqual(f.read(), "kept", "a link out of the folder was followed")
        self.assertEqual(marked_processes(run.mark), [], "a process of the command's is still running")

    def test_the_command_gets_a_folder_of_its_own(self):
        for user, unprivileged in self.users():
            with self.subTest(user=user):
                run = Run(self, self.parent_for(unprivileged), unprivileged)
                said = run.wait_for("made")
                self.assertEqual(os.path.dirname(said["folder"]), run.parent)
                self.assertEqual([said["tmp"], said["temp"], said["tempfile"]], [said["folder"]] * 3)
                self.assertEqual((said["uid"], said["mode"]), (UNPRIVILEGED_UID if unprivileged else os.geteuid(), 0o755))

    def test_the_folder_and_the_processes_go_when_the_command_ends(self):
        for user, unprivileged in self.users():
            with self.subTest(user=user):
                run = Run(self, self.parent_for(unprivileged), unprivileged)
                run.wait_for("filled")
                self.assertEqual(len(marked_processes(run.mark)), 1)
                status, errors = run.end_command()
                self.assertEqual(status, 3, errors)
                self.assertLeftNothing(run)

    def test_the_folder_and_the_processes_go_when_the_runner_is_killed(self):
        for user, unprivileged in self.users():
            for state in ("made", "filled"):
                with self.subTest(user=user, killed_once=state):
                    run = Run(self, self.parent_for(unprivileged), unprivileged)
                    run.wait_for(state)
                    self.assertEqual(len(marked_processes(run.mark)), 1 if state == "filled" else 0)
                    run.kill_runner()
                    self.assertLeftNothing(run)

    def test_unless_inside_makes_a_folder_only_outside_a_run(self):
        # With --unless-inside, a command started inside a run (as ctest's
        # suites under make test) runs in that run's folder; one started
        # elsewhere (a bare ctest) gets a folder of its own.
        parent = self.parent_for(False)
        show = [sys.executable, RUNNER, "--unless-inside", sys.executable, "-c",
                "import os; print(os.environ['TMPDIR'])"]
        outside = dict(os.environ, TMPDIR=parent)
        outside.pop("LORVINK_SCRATCH_WATCHER", None)
        nested = subprocess.run([sys.executable, RUNNER, "sh", "-c", 'echo "$TMPDIR" && exec "$@"', "sh"] + show,
                                env=outside, capture_output=True, timeout=BOUND, check=True)
        run_folder, inside = nested.stdout.decode().split()
        self.assertEqual(os.path.dirname(run_folder), parent)
        self.assertEqual(inside, run_folder)
        alone = subprocess.run(show, env=outside, capture_output=True, timeout=BOUND, check=True)
        own = alone.stdout.decode().strip()
        self.assertEqual(os.path.dirname(own), parent)
        self.assertEqual(os.listdir(parent), [], "the folder of its own is removed")

    @unittest.skipUnless(os.geteuid() == 0, "mounting needs root")
    def test_a_mount_in_the_folder_is_never_entered(self):
        # What the runner and its watcher see mounted in the folder (a tmpfs,
        # and a bind mount of a folder elsewhere on the same file system)
        # stays, with all it holds; the rest goes. The mounts are made in a
        # mount namespace of this test's own, where the runner and its
        # watcher run too.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
            self.skipTest("no mount namespace of this test's own: %s" % os.strerror(ctypes.get_errno()))
        subprocess.run(["mount", "--make-rprivate", "/"], check=True, timeout=BOUND)
        for ending in ("the command ends", "the runner is killed"):
            with self.subTest(ending=ending):
                run = Run(self, self.parent_for(False), False)
                folder = run.wait_for("filled")["folder"]
                for name, mount in (("tmpfs", ["-t", "tmpfs", "tmpfs"]), ("bound", ["--bind", run.outside])):
                    target = os.path.join(folder, name)
                    os.mkdir(target)
                    subprocess.run(["mount"] + mount + [target], check=True, timeout=BOUND)
                    self.addCleanup(subprocess.run, ["umount", "--lazy", target], check=False, timeout=BOUND)
                with open(os.path.join(folder, "tmpfs", "held"), "w") as f:
                    f.write("held")
                if ending == "the command ends":
                    status, errors = run.end_command()
                    self.assertEqual(status, 3)
                    for name in ("tmpfs", "bound"):
                        self.assertIn("%s/%s (mounted)" % (os.path.basename(folder), name), errors)
                else:
                    run.kill_runner()
                self.assertEqual(sorted(os.listdir(folder)), ["bound", "tmpfs"])
                with open(os.path.join(folder, "tmpfs", "held")) as f:
                    self.assertEqual(f.read(), "held")
                self.assertEqual(os.listdir(run.outside), ["kept"])
                self.assertEqual(marked_processes(run.mark), [])


if __name__ == "__main__":
    unittest.main()

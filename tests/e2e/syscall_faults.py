#!/usr/bin/env python3
"""The kernel's refusals: fails each system call the tool makes, one at a
time, with each error the kernel can return there, and checks what follows.

usage: syscall_faults.py NAME EXE [--status-dir DIR] [--scratch-parent DIR] [--jobs N] [--list]

For each dump of DUMPS, a clean run of EXE under strace gives the calls the
tool makes and how many times it makes each. Then every occurrence N of
every call is failed in a run of its own (strace -e inject=CALL:error=E:when=N),
with each error of ERRORS_FOR_EVERY_CALL and of the call's own line in
KERNEL_ERRORS. Every run must:
  - end by exit, not by a signal, within RUN_SECONDS;
  - leave the map's bytes as they were, never open it for writing, and
    leave no file but the map and its output in the map's folder;
  - never let through a signal its caller blocked (each run starts with
    CALLERS_BLOCKED blocked, and one that arrived then would end it);
  - end with status 0, exactly the size line on standard output and the
    output holding the lump; or with status 1 and standard output ending in
    the two-line failure report (after the size line, or alone), the
    report's location inside the executable, and the output absent, as it
    was, or holding the start of the lump; as it was, when the failed call
    came before the first call on the output's name.
The one exception is the last write to standard output, at exit, whose
failure is not reported: such a run may lack its last lines. A row of
OTHER_OUTCOMES allows another ending, with its reason, where the kernel
never fails a call the way the injection does.

Standard output is a pipe, so everything the tool prints goes out in that
last write. The runs go two at a time at most (--jobs). The summary line
gives how many runs there were and how many ended each way, and every
fault is listed with the call, its occurrence, the error and what the run
did; --list lists every run. STATUS_DIR/faults-NAME.txt receives the
summary for the list make test prints. Exit status 0 when every run held,
1 otherwise, 77 when the suite cannot run here (strace missing or not
allowed to trace, a dynamically linked tool), which under CI is a failure.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import bspfile, image_size_of, is_static, size_line

SKIPPED = 77
IN_CI = bool(os.environ.get("CI"))
# A run takes a few hundredths of a second; this bounds one that would
# hang, with room for a machine under load.
RUN_SECONDS = 60

# (name, lump, what stands at the output's name before the run): a new
# output, one that replaces an earlier dump, one of the map's very size
# (the tool reads the first bytes of every existing output before it
# replaces it, to tell it from the map reached by another name), an
# earlier dump reached through a chain of links (each followed and judged
# on its own), and a lump that is mapped in large blocks and written in
# several pieces.
_SAMPLE_MAP_SIZE = len(bspfile.bsp(bspfile.SAMPLE_ENTITIES))
DUMPS = [
    ("fresh", bspfile.SAMPLE_ENTITIES, None),
    ("existing", bspfile.SAMPLE_ENTITIES, b"an earlier dump\n"),
    ("map-sized", bspfile.SAMPLE_ENTITIES, (b"not the map, but as long as it\n" * _SAMPLE_MAP_SIZE)[:_SAMPLE_MAP_SIZE]),
    ("linked", bspfile.SAMPLE_ENTITIES, b"an earlier dump, through two links\n"),
    ("4mib", (b'{\n"classname" "lamp"\n"origin" "0 0 0"\n}\n' * (1 << 17))[:4 << 20], None),
]
MAP, OUTPUT = "m.bsp", "m.txt"
# The links at the output's name of the dumps that have them, (name,
# target), in order; the last target holds the earlier dump.
CHAINS = {"linked": [(OUTPUT, "chain.txt"), ("chain.txt", "dump.txt")]}

# Calls of a clean run that are never failed, and why.
EXCLUDED = {
    # How strace starts the tool: its failure is strace's, and the tool
    # never runs.
    "execve": "strace starting the tool",
    # The C library's start-up sets the thread pointer with it before
    # main, the work a dynamic loader does for a dynamic program. The
    # kernel refuses ARCH_SET_FS only for an address outside the process,
    # which the C library never gives, and without a thread pointer no
    # program runs: musl stops the process at once (SIGSEGV).
    "arch_prctl": "the C library's start-up setting the thread pointer, before main",
}

# Failed into every call: the errors systems give most, whether or not this
# call can meet them, so no answer the tool does not expect goes untried.
ERRORS_FOR_EVERY_CALL = ["EIO", "ENOSPC", "EDQUOT", "ENOMEM", "EACCES", "EPERM", "EAGAIN", "EINTR", "ENOSYS",
                         "EINVAL", "EFBIG", "ENOTTY", "EOPNOTSUPP", "EBUSY", "ETXTBSY"]

# The other errors each call can return (its manual page), failed into it
# besides those above. A call the tool starts making that this table does
# not name gets those above only, and the summary names it.
KERNEL_ERRORS = {
    "open": ["EEXIST", "EFAULT", "EISDIR", "ELOOP", "EMFILE", "ENAMETOOLONG", "ENFILE", "ENODEV", "ENOENT",
             "ENOTDIR", "ENXIO", "EOVERFLOW", "EROFS"],
    "openat": ["EBADF", "EEXIST", "EFAULT", "EISDIR", "ELOOP", "EMFILE", "ENAMETOOLONG", "ENFILE", "ENODEV",
               "ENOENT", "ENOTDIR", "ENXIO", "EOVERFLOW", "EROFS"],
    "stat": ["EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EOVERFLOW"],
    "lstat": ["EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EOVERFLOW"],
    "newfstatat": ["EBADF", "EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EOVERFLOW"],
    "statx": ["EBADF", "EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EOVERFLOW"],
    "fstat": ["EBADF", "EFAULT", "EOVERFLOW"],
    "faccessat2": ["EBADF", "EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EROFS"],
    "faccessat": ["EBADF", "EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EROFS"],
    "access": ["EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR", "EROFS"],
    "readlink": ["EFAULT", "ELOOP", "ENAMETOOLONG", "ENOENT", "ENOTDIR"],
    "ioctl": ["EBADF", "EFAULT"],
    "fcntl": ["EBADF", "EFAULT", "EMFILE", "ENOLCK", "ENOTDIR"],
    "read": ["EBADF", "EFAULT", "EISDIR"],
    "write": ["EBADF", "EDESTADDRREQ", "EFAULT", "EPIPE"],
    "lseek": ["EBADF", "ENXIO", "EOVERFLOW", "ESPIPE"],
    "ftruncate": ["EBADF", "EISDIR", "EROFS"],
    "close": ["EBADF"],
    "mmap": ["EBADF", "EEXIST", "ENFILE", "ENODEV", "EOVERFLOW"],
    "munmap": [],
    "mincore": ["EFAULT"],
    "madvise": ["EBADF", "EFAULT", "EHWPOISON"],
    "pread64": ["EBADF", "EFAULT", "EISDIR", "ENXIO", "EOVERFLOW", "ESPIPE"],
    "poll": ["EFAULT"],
    "rt_sigaction": ["EFAULT"],
    "rt_sigprocmask": ["EFAULT"],
    # None ever fails: the kernel's answer is the thread's number, the
    # user's, or the process is gone.
    "set_tid_address": [],
    "geteuid": [],
    "exit_group": [],
}

# Rows where the kernel never fails the call the way the injection does,
# and the tool then ends otherwise: (call, what its line in the clean trace
# matches, errors, the outcome allowed instead, why).
OTHER_OUTCOMES = [
    # The tool asks whether each standard descriptor is open before it
    # opens anything, and puts /dev/null in the place of one that is
    # closed, so no file it opens can take that place. EBADF says the
    # descriptor is closed; the open of /dev/null then comes back with
    # another number, as the descriptor was open all along, and the tool
    # refuses to run rather than print where it cannot tell what it
    # prints into: status 1, nothing written. The kernel says EBADF here
    # only for a closed descriptor, which these runs never have.
    ("fcntl", r"^fcntl\([012], F_GETFD\)", ["EBADF"], "refused to start",
     "EBADF for a standard descriptor that is open"),
]

REPORT = re.compile(rb"Exception (EInOutError|EOutOfMemory) in module ([^\n]+) at ([0-9A-F]{8})\.\n"
                    rb"(File not found|Invalid filename|Too many open files|File access denied|"
                    rb"Read beyond end of file|Disk full|Invalid numeric input|Out of memory|I/O error -?[0-9]+)"
                    rb"\.\r\n\Z")
CALL_LINE = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\((.*)$")
ENDED = re.compile(r"^(?:\d+ +)?\+\+\+ (?:exited with (\d+)|killed by (SIG[A-Z0-9]+).*) \+\+\+$")
WRITE_TO_STDOUT = re.compile(r"^(?:\d+ +)?write\(1,")
# An open of the map that could change it.
MAP_OPENED_TO_WRITE = re.compile(r'^(?:\d+ +)?(?:open|openat|openat2|creat)\((?:[^,]+, )?"%s",.*'
                                 r"(?:O_WRONLY|O_RDWR|O_TRUNC)" % re.escape(MAP))
# A signal the caller keeps blocked, as a shell or a service manager may:
# the tool lets some signals through for a while and must put the caller's
# mask back as it was, never one it did not read.
CALLERS_BLOCKED = signal.SIGUSR2
SIGNAL_MASK_SET = re.compile(r"^(?:\d+ +)?rt_sigprocmask\((SIG_SETMASK|SIG_UNBLOCK), (~?)\[([^\]]*)\],.* = 0$")
# Traced in every run besides the call that is failed.
ALSO_TRACED = "open,openat,openat2,creat,rt_sigprocmask"

# The endings that hold, in the order the summary gives them.
HELD = ["dumped", "reported", "dumped with the exit write lost", "failed with the exit write lost", "refused to start"]


class Run:
    """One run: the dump, the call, its occurrence N, that occurrence's line
    in the clean trace, the error, and whether the call came before the
    first call on the output's name."""

    def __init__(self, dump, call, occurrence, clean_line, error, before_output):
        self.dump, self.call, self.occurrence = dump, call, occurrence
        self.clean_line, self.error, self.before_output = clean_line, error, before_output

    def name(self):
        return "%s: %s #%d [%s] %s" % (self.dump[0], self.call, self.occurrence, self.clean_line[:72], self.error)

    def other_outcome(self):
        for call, pattern, errors, outcome, _ in OTHER_OUTCOMES:
            if call == self.call and self.error in errors and re.search(pattern, self.clean_line):
                return outcome
        return None


class Scratch:
    """A folder of this process's own (mode 0700), removed when the suite
    ends however it ends: by the suite itself, and otherwise, even when it
    is killed by SIGKILL, by a watcher outside the suite's tree of
    processes (which a test runner kills whole), which waits for the
    suite's end of a pipe to close."""

    def __init__(self, parent):
        self.path = os.path.abspath(tempfile.mkdtemp(prefix="lorvink-faults-", dir=parent))
        read_end, self._write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()  # out of the terminal's signals
                if os.fork() == 0:
                    self._watch(read_end)
            finally:
                os._exit(0)
        os.close(read_end)
        os.waitpid(pid, 0)

    def _watch(self, read_end):
        null = os.open(os.devnull, os.O_RDWR)
        for fd in range(3):
            os.dup2(null, fd)  # holds none of the test runner's pipes open
        os.closerange(3, read_end)
        os.closerange(read_end + 1, 1 << 16)
        while os.read(read_end, 1):
            pass
        shutil.rmtree(self.path, ignore_errors=True)
        os._exit(0)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        os.close(self._write_end)


class Runner:
    """Starts runs of the tool under strace, each in a folder of its own
    inside the scratch folder, and kills what is under way when told to."""

    def __init__(self, exe, scratch):
        self.exe = exe
        self.scratch = scratch
        self.count = 0
        self.lock = threading.Lock()
        self.live = set()  # process groups of the runs under way
        self.stopping = False

    def folder(self):
        with self.lock:
            self.count += 1
            path = os.path.join(self.scratch, "run-%d" % self.count)
        os.mkdir(path, 0o700)
        os.mkdir(os.path.join(path, "map"), 0o700)
        return path

    def start(self, strace_args, folder):
        """strace and the tool in a session of their own, so a run that
        outlives its bound is killed whole. Returns (status, stdout,
        stderr, timed out)."""
        command = ["strace", "-f", "-q", "-o", os.path.join(folder, "trace")] + strace_args + [self.exe, MAP]
        with self.lock:
            if self.stopping:
                raise SystemExit(1)
            proc = subprocess.Popen(command, cwd=os.path.join(folder, "map"), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
            self.live.add(proc.pid)
        try:
            out, err = proc.communicate(timeout=RUN_SECONDS)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            timed_out = True
        finally:
            with self.lock:
                self.live.discard(proc.pid)
        return proc.returncode, out, err, timed_out

    def stop(self):
        with self.lock:
            self.stopping = True
            for pid in self.live:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


_maps = {}


def map_of(dump):
    """The dump's map, made once for all its runs."""
    if dump[0] not in _maps:
        _maps[dump[0]] = bspfile.bsp(dump[1])
    return _maps[dump[0]]


def lay_out(folder, dump):
    """The dump's map, and its earlier output if it has one; returns the
    map's bytes."""
    name, _, existing = dump
    map_bytes = map_of(dump)
    with open(os.path.join(folder, "map", MAP), "wb") as f:
        f.write(map_bytes)
    chain = CHAINS.get(name, [])
    for link, target in chain:
        os.symlink(target, os.path.join(folder, "map", link))
    if existing is not None:
        with open(os.path.join(folder, "map", chain[-1][1] if chain else OUTPUT), "wb") as f:
            f.write(existing)
    return map_bytes


def read_trace(folder):
    with open(os.path.join(folder, "trace"), errors="replace") as f:
        return f.read().splitlines()


def how_it_ended(trace):
    """'exit N' or 'signal SIGX', from strace's last word on the tool."""
    for line in reversed(trace):
        match = ENDED.match(line)
        if match:
            return "exit " + match.group(1) if match.group(1) is not None else "signal " + match.group(2)
    return "no end in the trace"


def lets_through(line, blocked):
    """Whether the trace line is a change of the signal mask that lets
    |blocked| through: a mask set without it, or it unblocked."""
    match = SIGNAL_MASK_SET.match(line)
    if not match:
        return False
    how, negated, names = match.groups()
    in_set = (blocked.name[3:] in names.split()) != (negated == "~")
    return in_set == (how == "SIG_UNBLOCK")


def read_output(folder):
    path = os.path.join(folder, "map", OUTPUT)
    if not os.path.lexists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def judge(run, exe, folder, map_bytes, status, out, err, timed_out, trace):
    """How one run ended: one of HELD, or "fault", with what happened."""
    _, lump, existing = run.dump
    if timed_out:
        return "fault", "did not end within %d s" % RUN_SECONDS
    ended = how_it_ended(trace)
    if not ended.startswith("exit") or status < 0:
        return "fault", "ended by %s (strace's status %d)" % (ended, status)
    injected = [line for line in trace if line.endswith("(INJECTED)")]
    if not injected:
        return "fault", "occurrence %d never came: the run went another way than the clean one" % run.occurrence
    if err:
        return "fault", "wrote to standard error: %r" % err[:300]
    with open(os.path.join(folder, "map", MAP), "rb") as f:
        if f.read() != map_bytes:
            return "fault", "the map's bytes changed"
    opened = [line for line in trace if MAP_OPENED_TO_WRITE.match(line)]
    if opened:
        return "fault", "the map was opened for writing: " + opened[0]
    let_through = [line for line in trace if lets_through(line, CALLERS_BLOCKED)]
    if let_through:
        return "fault", "let through %s, which its caller blocked: %s" % (CALLERS_BLOCKED.name, let_through[0])
    laid_out = {MAP, OUTPUT}.union(*CHAINS.get(run.dump[0], []))
    left = sorted(set(os.listdir(os.path.join(folder, "map"))) - laid_out)
    if left:
        return "fault", "left behind: " + ", ".join(left)
    output = read_output(folder)
    writes_to_stdout = [line for line in trace if WRITE_TO_STDOUT.match(line)]
    last_write_failed = run.call == "write" and writes_to_stdout[-1:] == injected[:1]
    expected_line = size_line(len(lump), 124)
    if status == 0 and output == lump:
        if out == expected_line:
            return "dumped", ""
        if last_write_failed and out == b"":
            return "dumped with the exit write lost", ""
    output_held = output == existing or (not run.before_output and output is not None and lump.startswith(output))
    if status == 1 and output_held:
        other = run.other_outcome()
        if other is not None and out == b"":
            return other, ""
        report = out[len(expected_line):] if out.startswith(expected_line) else out
        match = REPORT.match(report)
        if (match and match.group(2) == os.path.basename(exe).encode() and
                0 < int(match.group(3), 16) < image_size_of(exe)):
            return "reported", match.group(4).decode()
        if last_write_failed and out in (b"", expected_line):
            return "failed with the exit write lost", ""
    if output is None:
        shown = "missing"
    elif output == lump:
        shown = "the lump"
    elif output == existing:
        shown = "as it was"
    else:
        shown = "%d bytes%s" % (len(output), ", the lump's first" if lump.startswith(output) else "")
    return "fault", "status %d, stdout %r, output %s" % (status, out[:200], shown)


def run_one(runner, run):
    folder = runner.folder()
    try:
        map_bytes = lay_out(folder, run.dump)
        status, out, err, timed_out = runner.start(
            ["-e", "trace=%s,%s" % (run.call, ALSO_TRACED),
             "-e", "inject=%s:error=%s:when=%d" % (run.call, run.error, run.occurrence)], folder)
        return judge(run, runner.exe, folder, map_bytes, status, out, err, timed_out, read_trace(folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def clean_calls(runner, dump):
    """The calls of a clean run of |dump|, in order, as (name, trace line);
    the run itself must dump."""
    folder = runner.folder()
    try:
        lay_out(folder, dump)
        status, out, err, timed_out = runner.start([], folder)
        trace = read_trace(folder)
        lump = dump[1]
        if timed_out or status != 0 or out != size_line(len(lump), 124) or err or read_output(folder) != lump:
            raise SystemExit("the clean run of the %s dump did not dump: status %d, stdout %r, stderr %r"
                             % (dump[0], status, out, err))
        return [(m.group(1), "%s(%s" % (m.group(1), m.group(2))) for m in map(CALL_LINE.match, trace) if m]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def runs_for(dump, calls):
    names_output = ['"%s"' % OUTPUT in line for _, line in calls]
    first_on_output = names_output.index(True) if True in names_output else len(calls)
    runs, seen = [], collections.Counter()
    for index, (call, line) in enumerate(calls):
        seen[call] += 1
        if call in EXCLUDED:
            continue
        for error in ERRORS_FOR_EVERY_CALL + KERNEL_ERRORS.get(call, []):
            runs.append(Run(dump, call, seen[call], line, error, index < first_on_output))
    return runs


def why_not_here(exe, scratch):
    """None when the suite can run here; otherwise why not."""
    if not os.path.exists(exe):
        return "%s is not built" % exe
    if not is_static(exe):
        return "%s is linked dynamically: the loader's calls would be failed with the tool's" % exe
    if shutil.which("strace") is None:
        return "strace is missing (Debian package strace)"
    try:
        proc = subprocess.run(["strace", "-qq", "-o", os.devnull, "-e", "trace=getpid",
                               "-e", "inject=getpid:retval=42", "true"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS, cwd=scratch)
    except subprocess.TimeoutExpired:
        return "strace did not end within %d s" % RUN_SECONDS
    if proc.returncode != 0:
        return "strace cannot trace here (status %d): %s" % (
            proc.returncode, proc.stderr.decode(errors="replace").strip())
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name")
    parser.add_argument("exe")
    parser.add_argument("--status-dir")
    parser.add_argument("--scratch-parent")
    parser.add_argument("--jobs", type=int, default=2, help="runs at a time, at most 2")
    parser.add_argument("--list", action="store_true", help="print how every run ended")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    label = "faults-" + args.name

    def record(what):
        print("%s: %s" % (label, what), flush=True)
        if args.status_dir:
            os.makedirs(args.status_dir, exist_ok=True)
            with open(os.path.join(args.status_dir, label + ".txt"), "w") as f:
                top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
                shown = os.path.relpath(exe, top) if exe.startswith(top + os.sep) else exe
                f.write("%-14s %-30s %s\n" % (label, shown, what))

    scratch = Scratch(args.scratch_parent)
    runner = Runner(exe, scratch.path)

    def stop(signum, _frame):
        runner.stop()
        raise SystemExit(128 + signum)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop)
    # Every run inherits it from the threads that start them, made after.
    signal.pthread_sigmask(signal.SIG_BLOCK, [CALLERS_BLOCKED])
    started = time.monotonic()
    try:
        why_not = why_not_here(exe, scratch.path)
        if why_not:
            record("not run: " + why_not + (" (a failure under CI)" if IN_CI else ""))
            return 1 if IN_CI else SKIPPED
        runs, calls_seen = [], set()
        for dump in DUMPS:
            calls = clean_calls(runner, dump)
            calls_seen.update(call for call, _ in calls)
            runs += runs_for(dump, calls)
        endings = collections.Counter()
        faults = []
        jobs = max(1, min(args.jobs, 2, os.cpu_count() or 1))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for run, (ending, detail) in zip(runs, pool.map(lambda r: run_one(runner, r), runs)):
                endings[ending] += 1
                if ending == "fault":
                    faults.append("FAULT %s: %s" % (run.name(), detail))
                if args.list:
                    print("%s: %s %s" % (run.name(), ending, detail))
        for fault in faults:
            print(fault)
        tried = sorted(calls_seen - set(EXCLUDED))
        summary = "%d runs, %d calls in %d dumps: %s; %d faults; %.0f s" % (
            len(runs), len(tried), len(DUMPS), ", ".join("%d %s" % (endings[kind], kind) for kind in HELD),
            len(faults), time.monotonic() - started)
        unlisted = [call for call in tried if call not in KERNEL_ERRORS]
        if unlisted:
            summary += "; calls with no errors of their own in the table: " + ", ".join(unlisted)
        record(summary)
        return 1 if faults else 0
    finally:
        runner.stop()
        scratch.remove()


if __name__ == "__main__":
    sys.exit(main())

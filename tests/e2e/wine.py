"""Windows programs under wine: the loader for each width, a prefix of the
suite's own, and one wine server for a whole suite.

Debian's `wine` command picks the 32-bit loader whenever it is installed, so
each width names its loader (and the server that goes with it) directly.

Wine's own error messages are kept (only its "fixme" notes are turned off):
they go to standard error, where the tool itself never writes, so a run
that wine could not carry out is told apart from the tool's own failures
by what wine said (wine_lines).
"""
import os
import re
import subprocess
import time

# Debian's wine32:i386 and wine64 packages.
LOADERS = {32: "/usr/lib/wine/wine", 64: "/usr/lib/wine/wine64"}
SERVERS = {32: "/usr/lib/wine/wineserver32", 64: "/usr/lib/wine/wineserver64"}
PACKAGES = {32: "wine32:i386", 64: "wine64"}


def environment(bits, prefix, base=None):
    """The environment for running programs of |bits| in |prefix|."""
    env = dict(os.environ if base is None else base)
    # Without winemenubuilder, making the prefix adds no menus, desktop
    # entries or file types to the home of the user running the tests.
    env.update(WINEDEBUG="fixme-all", WINEPREFIX=prefix, WINEARCH="win%d" % bits,
               WINELOADER=LOADERS[bits], WINESERVER=SERVERS[bits],
               WINEDLLOVERRIDES="winemenubuilder.exe=d")
    return env


# What wine writes of its own: "0024:err:module:..." from its debug
# channels ("err:virtual:..." before the first thread has a number), "wine:
# ..." and "wine client error:..." from the loader.
_WINE_LINE = re.compile(rb"^(([0-9a-f]{4}:)?(err|fixme|warn|trace):|wine: |wine client error)")


def wine_lines(stderr):
    """(wine's own lines, every other line) of a run's standard error."""
    ours, theirs = [], []
    for line in stderr.splitlines(keepends=True):
        (ours if _WINE_LINE.match(line) else theirs).append(line)
    return b"".join(ours), b"".join(theirs)


# What wine says when the program it runs crashes: an exception nothing in
# the program handled ("wine: Unhandled page fault on read access to ...",
# "wine: Unhandled exception 0xc0000094 in thread ...", "err:seh:..."), and
# the backtrace it prints after one.
_CRASH = re.compile(rb"(^|:)(seh|winedbg):|Unhandled |[Pp]age fault|[Bb]acktrace", re.M)


def tool_crashed(said):
    """Whether wine's own lines |said| tell of a crash of the program it
    ran, which is that program's failure and never wine's. Wine crashing
    in its own start-up, before the program runs, reads the same and is
    counted as the tool's too: a case fails that a second run might have
    passed, never the other way round."""
    return bool(_CRASH.search(said))


# The note a suite writes on standard error when wine could not run a case
# once; the suite's runner finds it in the middle of unittest's own line
# ("test_x (...) ... wine failed once: ...") and lists it in the summary.
FAILED_ONCE = "wine failed once: "


def note_failed_once(case, status, said):
    """The note for |case|, which wine could not run: a line of its own."""
    first = said.decode(errors="replace").strip().splitlines()[0]
    return "\n%s%s: status %d: %s\n" % (FAILED_ONCE, case, status, first)


def failed_once_note(line):
    """The note in a line of a suite's standard error, or None."""
    at = line.find(FAILED_ONCE)
    return line[at:].strip() if at >= 0 else None


class WineNotReady(Exception):
    """Wine could not run a program at all: its messages, not the tool's."""


STARTUP_BOUND = 300  # seconds for a new prefix: its first start is slow
END_BOUND = 60  # seconds for the server to end its programs and itself
PROBE_TRIES = 5
# Seconds the server stays up once its last program has ended: long enough
# to carry a suite from one run to the next, short enough that a suite
# killed halfway leaves no server running for long.
PERSISTENCE = 120


def start_session(env, as_user=(), cwd=None):
    """Makes the prefix on first use, waiting until every process of that
    first start has ended, then starts one wine server for the whole suite
    (kept up for PERSISTENCE seconds after its last program),
    with wine's own background processes started now, their output going
    nowhere: started by a test's run, they would hold its output pipes open
    and write their messages into it, and a server started per run costs
    seconds each time. Then a console program is run until it prints what
    it should with nothing from wine, so the first run of a test meets a
    prefix as settled as its hundredth; WineNotReady, with what wine said,
    if it never does."""
    command = list(as_user)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        subprocess.run(command + [env["WINELOADER"], "wineboot", "--init"], env=env, cwd=cwd,
                       check=False, timeout=STARTUP_BOUND, **quiet)
        subprocess.run(command + [env["WINESERVER"], "-w"], env=env, cwd=cwd, check=False, timeout=STARTUP_BOUND)
    subprocess.run(command + [env["WINESERVER"], "-p%d" % PERSISTENCE], env=env, cwd=cwd, check=False,
                   timeout=STARTUP_BOUND)
    subprocess.run(command + [env["WINELOADER"], "cmd", "/c", "exit"], env=env, cwd=cwd,
                   check=False, timeout=STARTUP_BOUND, **quiet)
    said = b""
    for _ in range(PROBE_TRIES):
        probe = subprocess.run(command + [env["WINELOADER"], "cmd", "/c", "echo", "ready"], env=env, cwd=cwd,
                               stdin=subprocess.DEVNULL, capture_output=True, check=False, timeout=STARTUP_BOUND)
        if probe.returncode == 0 and probe.stdout.strip() == b"ready" and not probe.stderr:
            return
        said = b"status %d, output %r, wine said: %s" % (probe.returncode, probe.stdout, probe.stderr)
        # Whatever the prefix's first start still runs, let it end.
        subprocess.run(command + [env["WINESERVER"], "-w"], env=env, cwd=cwd, check=False, timeout=STARTUP_BOUND)
        time.sleep(1)
    raise WineNotReady(said.decode(errors="replace"))


def end_session(env, as_user=(), cwd=None):
    """Ends the session's wine server and every program of it. A server
    that does not answer within the bound is left to its own persistence
    delay (start_session)."""
    try:
        subprocess.run(list(as_user) + [env["WINESERVER"], "-k"], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=END_BOUND)
    except subprocess.TimeoutExpired:
        print("wineserver -k did not end within %d s" % END_BOUND, flush=True)

"""Windows programs under wine: the loader for each width, a prefix of the
suite's own, and one wine server for a whole suite.

Debian's `wine` command picks the 32-bit loader whenever it is installed, so
each width names its loader (and the server that goes with it) directly.
"""
import os
import subprocess

# Debian's wine32:i386 and wine64 packages.
LOADERS = {32: "/usr/lib/wine/wine", 64: "/usr/lib/wine/wine64"}
SERVERS = {32: "/usr/lib/wine/wineserver32", 64: "/usr/lib/wine/wineserver64"}
PACKAGES = {32: "wine32:i386", 64: "wine64"}


def environment(bits, prefix, base=None):
    """The environment for running programs of |bits| in |prefix|."""
    env = dict(os.environ if base is None else base)
    env.update(WINEDEBUG="-all", WINEPREFIX=prefix, WINEARCH="win%d" % bits,
               WINELOADER=LOADERS[bits], WINESERVER=SERVERS[bits])
    return env


def start_session(env, as_user=(), cwd=None):
    """Makes the prefix on first use, then starts one wine server for the
    whole suite, with wine's own background processes started now, their
    output going nowhere: started by a test's run, they would hold its
    output pipes open, and a server started per run costs seconds each
    time."""
    command = list(as_user)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        subprocess.run(command + [env["WINELOADER"], "wineboot", "--init"], env=env, cwd=cwd,
                       check=False, **quiet)
        subprocess.run(command + [env["WINESERVER"], "-w"], env=env, cwd=cwd, check=False)
    subprocess.run(command + [env["WINESERVER"], "-p"], env=env, cwd=cwd, check=False)
    subprocess.run(command + [env["WINELOADER"], "cmd", "/c", "exit"], env=env, cwd=cwd,
                   check=False, **quiet)


def end_session(env, as_user=(), cwd=None):
    subprocess.run(list(as_user) + [env["WINESERVER"], "-k"], env=env, cwd=cwd,
                   stderr=subprocess.DEVNULL, check=False)

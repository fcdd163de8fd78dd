#!/usr/bin/env python3
"""Times lorvink against dd doing the same extraction (and, with --python, a
short Python script), on generated maps, interleaved in one run.

usage: bench.py LORVINK SPAWN [--floor NAME=PROGRAM ...] [--same-calls NAME=PROGRAM ...]
                [--compare NAME=PROGRAM] [--portable PROGRAM] [--wasm MODULE --read-copy PROGRAM]
                [--runs N] [--dir DIR] [--python]

SPAWN is the small static helper (spawn.cc beside this script) that starts
each command and reports its wall time and peak memory, or, with --memory,
its private and file-backed memory. Each --floor is a static program that
does nothing (floor.cc, floor_bare.cc: with glibc, with musl, with no C
library), and each --same-calls a program that makes only the tool's own
system calls for a map (same_calls.cc, with musl and with glibc); all are
timed beside the smallest lump, as the floors the tool is measured against.
--compare is another build of the tool (the same sources linked with glibc)
timed at every size, for the targets of the larger lumps. --portable is the
tool built for the portable POSIX path (the one macOS and the BSDs take),
timed at the large lumps and held to PORTABLE_TARGETS there. --wasm is the
WebAssembly module: timed under Node, started as a command and in one warm
Node process (wasi_warm.mjs), beside the native tool and beside
--read-copy, a native program that copies the lump as WASI must (read whole
into fresh memory, no mapping): the floor of the module's route.

Prints, per lump size, the median wall time of each command with its
spread (the middle half of the runs, 25th to 75th percentile), the ratio of
medians to dd's, the peak resident memory of each (from the child's
rusage), and the most private (anonymous) memory the tool and dd held at
any system call; then checks the tool's targets. README.md beside this
script records what was measured and tried.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bspfile  # noqa: E402

KiB, MiB = 1 << 10, 1 << 20
SIZES = [24 * KiB, 1 * MiB, 4 * MiB, 16 * MiB, 64 * MiB, 256 * MiB]

# Most times the tool's median may take, as a share of dd's: 0.50 at a real
# map's size; at 4 MiB and over, where the time is the kernel's copying,
# what a mapping placed on the page cache's 2 MiB blocks reaches
# (README.md beside this script). At the larger sizes the tool is also held
# to the --compare build's ratio in the same run plus COMPARE_MARGIN.
RATIO_TARGETS = {24 * KiB: 0.50, 4 * MiB: 0.48, 64 * MiB: 0.95, 256 * MiB: 0.95}
COMPARE_MARGIN = 0.05
# The portable build's most, as a share of dd's time, and the sizes it is
# timed at.
PORTABLE_TARGETS = {64 * MiB: 0.95, 256 * MiB: 0.95}
PORTABLE_SIZES = [s for s in SIZES if s >= 4 * MiB]
# The WebAssembly module's sizes, and the most its warm runs may take at
# 64 MiB as a share of the native read-copy floor's time (README.md beside
# this script says why the floor, not the native tool).
WASM_SIZES = [24 * KiB, 4 * MiB, 64 * MiB]
WASM_FLOOR_TARGET = 1.5
WASM_RUNS = 11
HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "tests", "e2e", "wasi_run.mjs")
NODE = [shutil.which("node") or "node", "--no-warnings", "--single-threaded-gc"]
# At a real map's size a run is nearly all process start-up: the tool is
# also held to within this much of the program that makes only its system
# calls with musl.
SAME_CALLS_MARGIN = 0.10
SAME_CALLS_BASE = "musl"
PEAK_ALLOWANCE = 1 * MiB  # over the lump's length, at every size
STRIPPED_SIZE_TARGET = 100 * KiB

PYTHON_EXTRACT = (
    "import struct,sys\n"
    "p=sys.argv[1]\n"
    "f=open(p,'rb');h=f.read(124);v,o,n=struct.unpack('<3i',h[:12])\n"
    "f.seek(o);d=f.read(n);f.close()\n"
    "open(p.rsplit('.',1)[0]+'.txt','wb').write(d)\n")


def make_map(path, size):
    if os.path.exists(path) and os.path.getsize(path) == bspfile.HEADER_SIZE + size:
        return
    line = b'{\n"classname" "lamp"\n"origin" "0 0 0"\n}\n'
    with open(path, "wb") as f:
        f.write(bspfile.header(29, [(bspfile.HEADER_SIZE, size)]))
        chunk = line * (MiB // len(line) + 1)
        left = size
        while left > 0:
            piece = chunk[:min(left, MiB)]
            f.write(piece)
            left -= len(piece)


def spawn_report(spawn, argv):
    report = subprocess.run([spawn] + argv, stdout=subprocess.PIPE, check=True).stdout.split()
    first, second, status = (int(x) for x in report)
    if status != 0:
        raise SystemExit("failed: %s" % " ".join(argv))
    return first, second


def run(spawn, argv):
    """Wall time in seconds and peak resident memory in bytes of one run."""
    wall_ns, peak_kib = spawn_report(spawn, argv)
    return wall_ns / 1e9, peak_kib * 1024


def private_memory(spawn, argv):
    """The most private (anonymous) memory of one traced run, in bytes."""
    anon_kib, _ = spawn_report(spawn, ["--memory"] + argv)
    return anon_kib * 1024


def stripped_size(program):
    """The size of |program| once stripped, as make install leaves it."""
    with tempfile.TemporaryDirectory() as scratch:
        target = os.path.join(scratch, "stripped")
        subprocess.run(["strip", "-o", target, program], check=True)
        return os.path.getsize(target)


def human(n):
    for unit, scale in (("MiB", MiB), ("KiB", KiB)):
        if n >= scale:
            return "%.4g %s" % (n / scale, unit)
    return "%d B" % n


def spread(times):
    """Median and the 25th and 75th percentiles, in milliseconds."""
    q1, median, q3 = statistics.quantiles(times, n=4, method="inclusive")
    return "%.3g [%.3g-%.3g]" % (median * 1e3, q1 * 1e3, q3 * 1e3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lorvink")
    parser.add_argument("spawn")
    parser.add_argument("--runs", type=int, default=0, help="runs per command (default: by size)")
    parser.add_argument("--dir", default="bench-maps")
    parser.add_argument("--floor", action="append", default=[], metavar="NAME=PROGRAM",
                        help="a static program that does nothing")
    parser.add_argument("--same-calls", action="append", default=[], metavar="NAME=PROGRAM",
                        help="a program making only the tool's system calls for a map")
    parser.add_argument("--compare", metavar="NAME=PROGRAM", help="another build of the tool")
    parser.add_argument("--portable", metavar="PROGRAM", help="the tool built for the portable POSIX path")
    parser.add_argument("--wasm", metavar="MODULE", help="the WebAssembly module, run under Node")
    parser.add_argument("--read-copy", metavar="PROGRAM", help="a native copy without mapping (read_copy.cc)")
    parser.add_argument("--python", action="store_true",
                        help="also time a short Python script (it slows the machine for the others)")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    lorvink = os.path.abspath(args.lorvink)
    spawn = os.path.abspath(args.spawn)
    dd = "/bin/dd"
    floors = [tuple(f.split("=", 1)) for f in args.floor]
    same_calls = [tuple(f.split("=", 1)) for f in args.same_calls]
    compare = tuple(args.compare.split("=", 1)) if args.compare else None

    print("machine: %s, %d cores, %s" % (os.uname().machine, os.cpu_count(), os.uname().release))
    print("times in ms: median [25th-75th percentile]; peak: resident memory; private: anonymous memory")
    # (title, width) of each column after the lump's size.
    columns = [("lorvink ms", 22), ("dd ms", 22), ("lorv/dd", 8)]
    if compare:
        columns += [(compare[0] + " ms", 22), (compare[0][:5] + "/dd", 8)]
    if args.portable:
        columns += [("portable ms", 22), ("port/dd", 8)]
    if args.python:
        columns += [("python ms", 22), ("py/dd", 6)]
    columns += [("lorv peak", 10), ("dd peak", 10), ("lorv priv", 10), ("dd priv", 10)]
    header = "%-8s" % "lump" + "".join(" %*s" % (width, title) for title, width in columns)
    print(header)
    print("-" * len(header))
    failures = []
    notes = []
    for size in SIZES:
        path = os.path.join(args.dir, "map%d.bsp" % size)
        make_map(path, size)
        out = path[:-4] + ".txt"
        commands = {
            "lorvink": [lorvink, path],
            "dd": [dd, "if=" + path, "of=" + out, "iflag=skip_bytes,count_bytes",
                   "skip=%d" % bspfile.HEADER_SIZE, "count=%d" % size, "bs=1M", "status=none"],
        }
        if args.python:
            commands["python"] = [sys.executable, "-c", PYTHON_EXTRACT, path]
        writes_output = {"lorvink", "dd", "python", "compare", "portable"}
        if compare:
            commands["compare"] = [os.path.abspath(compare[1]), path]
        if args.portable and size in PORTABLE_SIZES:
            commands["portable"] = [os.path.abspath(args.portable), path]
        if size == SIZES[0]:
            for name, program in floors:
                commands["floor " + name] = [os.path.abspath(program)]
            for name, program in same_calls:
                commands["same calls " + name] = [os.path.abspath(program), path]
                writes_output.add("same calls " + name)
        # More runs for the large lumps, whose single runs spread most: their
        # target is a margin of 0.05 against the glibc build.
        runs = args.runs or (41 if size <= MiB else 21 if size <= 16 * MiB else 31 if size <= 64 * MiB else 21)
        times = {name: [] for name in commands}
        peaks = {name: 0 for name in commands}
        names = list(commands)
        for i in range(runs + 1):
            # Interleaved, so drift hits all alike, and each round starts with
            # the next command, so none always follows the same one.
            for name in names[i % len(names):] + names[:i % len(names)]:
                argv = commands[name]
                if os.path.exists(out):
                    os.remove(out)
                # No output of the command before still being written back:
                # otherwise each command pays for the one it happens to
                # follow in the rotation (up to 0.09 of dd's time at 256 MiB).
                os.sync()
                wall, peak = run(spawn, argv)
                if name in writes_output and os.path.getsize(out) != size:
                    raise SystemExit("%s: wrong output size for %s" % (name, path))
                if i == 0:
                    continue  # a warm-up round: the page cache holds the map after it
                times[name].append(wall)
                peaks[name] = max(peaks[name], peak)
        private = {name: private_memory(spawn, commands[name]) for name in ("lorvink", "dd")}
        med = {name: statistics.median(t) for name, t in times.items()}
        ratio = med["lorvink"] / med["dd"]
        cells = [spread(times["lorvink"]), spread(times["dd"]), "%.2f" % ratio]
        if compare:
            cells += [spread(times["compare"]), "%.2f" % (med["compare"] / med["dd"])]
        if args.portable:
            cells += ([spread(times["portable"]), "%.2f" % (med["portable"] / med["dd"])] if "portable" in med
                      else ["-", "-"])
        if args.python:
            cells += [spread(times["python"]), "%.2f" % (med["python"] / med["dd"])]
        cells += [human(peaks["lorvink"]), human(peaks["dd"]), human(private["lorvink"]), human(private["dd"])]
        print("%-8s" % human(size) + "".join(" %*s" % (width, cell) for (_, width), cell in zip(columns, cells)),
              flush=True)
        for name in med:
            if name.startswith(("floor ", "same calls ")):
                what = ("a static program that does nothing, %s" % name[6:] if name.startswith("floor ")
                        else "the tool's own system calls only, %s" % name[11:])
                notes.append("%-52s %7.3g ms  %.2f x dd  (the tool: %.2f)"
                             % (what + ":", med[name] * 1e3, med[name] / med["dd"], ratio))
        base = "same calls " + SAME_CALLS_BASE
        if base in med:
            base_ratio = med[base] / med["dd"]
            if ratio > base_ratio + SAME_CALLS_MARGIN:
                failures.append("%s: %.2f times dd's time, more than %.2f over the %s program making the same "
                                "calls (%.2f)" % (human(size), ratio, SAME_CALLS_MARGIN, SAME_CALLS_BASE, base_ratio))
        if compare and size != SIZES[0] and ratio > med["compare"] / med["dd"] + COMPARE_MARGIN:
            failures.append("%s: %.2f times dd's time, more than %.2f over the %s build (%.2f)"
                            % (human(size), ratio, COMPARE_MARGIN, compare[0], med["compare"] / med["dd"]))
        portable_target = PORTABLE_TARGETS.get(size)
        if "portable" in med and portable_target is not None and med["portable"] / med["dd"] > portable_target:
            failures.append("%s: the portable build %.2f times dd's time, target %.2f"
                            % (human(size), med["portable"] / med["dd"], portable_target))
        target = RATIO_TARGETS.get(size)
        if target is not None and ratio > target:
            failures.append("%s: %.2f times dd's time, target %.2f" % (human(size), ratio, target))
        if peaks["lorvink"] > size + PEAK_ALLOWANCE:
            failures.append("%s: peak memory %s over the lump plus 1 MiB" % (human(size), human(peaks["lorvink"])))
    print()
    print("floors, beside the %s lump (medians):" % human(SIZES[0]))
    for note in notes:
        print("  " + note)
    if args.wasm:
        failures += wasm_table(args, spawn, lorvink)
    stripped = stripped_size(lorvink)
    print("the tool stripped: %s" % human(stripped))
    if stripped > STRIPPED_SIZE_TARGET:
        failures.append("stripped tool %s, target %s" % (human(stripped), human(STRIPPED_SIZE_TARGET)))
    targets = ", ".join("%s <= %.2f x dd" % (human(s), t) for s, t in RATIO_TARGETS.items())
    if compare:
        targets += ", larger lumps within %.2f of the %s build" % (COMPARE_MARGIN, compare[0])
    if args.portable:
        targets += ", the portable build " + ", ".join("%s <= %.2f x dd" % (human(s), t)
                                                      for s, t in PORTABLE_TARGETS.items())
    if same_calls:
        targets += ", %s within %.2f of the same calls on %s" % (human(SIZES[0]), SAME_CALLS_MARGIN, SAME_CALLS_BASE)
    if args.wasm:
        targets += ", the module in a warm Node at 64 MiB <= %.2f x the read-copy floor" % WASM_FLOOR_TARGET
    targets += ", stripped <= %s" % human(STRIPPED_SIZE_TARGET)
    if failures:
        print("targets missed:\n  " + "\n  ".join(failures))
        return 1
    print("targets held: %s; peak memory <= lump + 1 MiB" % targets)
    return 0


def wasm_table(args, spawn, lorvink):
    """The module under Node beside the native tool and the read-copy floor;
    returns the targets it missed."""
    print()
    print("the WebAssembly module under Node %s (medians of %d, ms; x: times the native tool's):"
          % (subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip(), WASM_RUNS))
    header = "%-8s %12s %20s %20s %20s" % ("lump", "native", "node command", "warm node", "read-copy floor")
    print(header)
    print("-" * len(header))
    failures = []
    for size in WASM_SIZES:
        path = os.path.abspath(os.path.join(args.dir, "map%d.bsp" % size))
        make_map(path, size)
        out = path[:-4] + ".txt"
        # The runner preopens the folder it starts in, the map's: the map is
        # named from there.
        commands = {"native": [lorvink, path],
                    "command": NODE + [RUNNER, os.path.abspath(args.wasm), os.path.basename(path)],
                    "floor": [os.path.abspath(args.read_copy), path]}
        times = {name: [] for name in commands}
        for i in range(WASM_RUNS + 1):
            for name, argv in commands.items():
                if os.path.exists(out):
                    os.remove(out)
                os.sync()
                wall = spawn_in(spawn, argv, os.path.dirname(path))
                if os.path.getsize(out) != size:
                    raise SystemExit("%s: wrong output size for %s" % (name, path))
                if i > 0:
                    times[name].append(wall)
        os.sync()
        warm = subprocess.run(NODE + [os.path.join(HERE, "wasi_warm.mjs"), os.path.abspath(args.wasm), path,
                                      str(WASM_RUNS + 1)], capture_output=True, text=True, check=True)
        times["warm"] = [float(line) / 1e3 for line in warm.stdout.split()[1:]]
        med = {name: statistics.median(t) for name, t in times.items()}
        cell = lambda name: "%.3g (%.1fx)" % (med[name] * 1e3, med[name] / med["native"])  # noqa: E731
        print("%-8s %12.3g %20s %20s %20s" % (human(size), med["native"] * 1e3, cell("command"), cell("warm"),
                                             cell("floor")), flush=True)
        if size == 64 * MiB and med["warm"] > WASM_FLOOR_TARGET * med["floor"]:
            failures.append("64 MiB: the module in a warm Node %.3g ms, more than %.2f times the read-copy floor "
                            "(%.3g ms)" % (med["warm"] * 1e3, WASM_FLOOR_TARGET, med["floor"] * 1e3))
    return failures


def spawn_in(spawn, argv, cwd):
    """Wall time in seconds of one run started in |cwd|."""
    report = subprocess.run([spawn] + argv, cwd=cwd, stdout=subprocess.PIPE, check=True).stdout.split()
    if int(report[2]) != 0:
        raise SystemExit("failed: %s" % " ".join(argv))
    return int(report[0]) / 1e9


if __name__ == "__main__":
    sys.exit(main())

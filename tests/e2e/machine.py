"""What this machine can run.

Some x86_64 kernels run no 32-bit programs at all (built or booted without
32-bit emulation: every 32-bit ELF fails with "Exec format error"), and
wine's 32-bit loader is one. The only sure way to know is to try: the probe
is the smallest 32-bit program there is, written here byte for byte so no
32-bit compiler is needed, which does nothing but exit with status 42.
"""
import os
import signal
import struct
import subprocess

PROBE_STATUS = 42


def i386_exit_program(status):
    """A static i386 ELF executable: mov eax, 1; mov ebx, status; int 0x80."""
    code = bytes([0xB8, 1, 0, 0, 0, 0xBB, status, 0, 0, 0, 0xCD, 0x80])
    base, header_size, entry_size = 0x08048000, 52, 32
    size = header_size + entry_size + len(code)
    header = b"\x7fELF" + bytes([1, 1, 1, 0]) + bytes(8)  # 32-bit, little-endian, version 1
    header += struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + header_size + entry_size,  # executable, i386
                          header_size, 0, 0, header_size, entry_size, 1, 0, 0, 0)
    segment = struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)  # loadable, r-x
    return header + segment + code


def runs_32_bit_programs(folder):
    """(True, "") when a 32-bit x86 program runs here; otherwise (False,
    what happened to the probe)."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "probe-i386")
    with open(path, "wb") as f:
        f.write(i386_exit_program(PROBE_STATUS))
    os.chmod(path, 0o755)
    try:
        status = subprocess.run([path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=60, check=False).returncode
    except OSError as e:
        return False, "a minimal 32-bit program could not start (%s)" % e.strerror
    if status == PROBE_STATUS:
        return True, ""
    if status < 0:
        return False, "a minimal 32-bit program was killed by %s" % signal.Signals(-status).name
    return False, "a minimal 32-bit program exited with %d instead of %d" % (status, PROBE_STATUS)

"""Linux's inotify from the C library, through ctypes: which events a file
saw while a watch was on it."""
import ctypes
import ctypes.util
import os
import select
import struct

IN_CLOSE_WRITE = 0x008
IN_CLOSE_NOWRITE = 0x010
_IN_NONBLOCK = os.O_NONBLOCK
_IN_CLOEXEC = os.O_CLOEXEC
_EVENT = struct.Struct("iIII")  # wd, mask, cookie, len (then len bytes of name)


class Watch:
    """with Watch(path, mask) as watch: ...; watch.events() gives the mask
    of each event seen so far, in order."""

    def __init__(self, path, mask):
        self._libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self._fd = self._libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self._libc.inotify_add_watch(self._fd, os.fsencode(path), ctypes.c_uint32(mask)) < 0:
            error = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(error, "inotify_add_watch", path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self._fd)

    def events(self, settle=0.2):
        """Every event queued so far; waits |settle| seconds for the last
        ones to arrive."""
        found = []
        while select.select([self._fd], [], [], settle)[0]:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _, mask, _, length = _EVENT.unpack_from(data, at)
                found.append(mask)
                at += _EVENT.size + length
        return found

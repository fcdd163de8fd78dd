#!/usr/bin/env python3
"""Packs an installed tree into a .tar.gz or a .zip that depends on nothing
but the files' contents, names and permissions: members in name order,
every time stamp the given one, owner root, no other metadata. The same
tree gives the same bytes on any machine, at any path, at any time.

usage: make_archive.py TREE OUTPUT --mtime SECONDS [--top NAME]

OUTPUT ends in .tar.gz or .zip. With --top, members sit in a folder of
that name. OUTPUT.sha256 receives the archive's SHA-256 in sha256sum's
format.
"""
import argparse
import gzip
import hashlib
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def members(tree):
    """(archive name, path) for every folder and file under tree, sorted by
    name, folders before what they hold."""
    found = []
    for root, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(root, name)
            found.append((os.path.relpath(path, tree).replace(os.sep, "/"), path))
    return sorted(found)


def mode_of(path):
    """0755 for folders and executables, 0644 for the rest: the builder's
    umask plays no part."""
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode) or not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)):
        sys.exit("make_archive: %s: only folders and plain files can be packed" % path)
    return 0o755 if stat.S_ISDIR(st.st_mode) or st.st_mode & 0o111 else 0o644


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_tar_gz(out, entries, mtime):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, path in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode_of(path)
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if os.path.isdir(path):
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                data = read(path)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    # No file name in the gzip header, and the fixed time.
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=mtime, compresslevel=9) as gz:
        gz.write(raw.getvalue())


def write_zip(out, entries, mtime):
    # Zip times are local times without a zone; written as UTC, and never
    # before 1980, which the format cannot hold.
    stamp = time.gmtime(max(mtime, 315532800))[:6]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path in entries:
            is_dir = os.path.isdir(path)
            info = zipfile.ZipInfo(name + "/" if is_dir else name, date_time=stamp)
            info.create_system = 3  # Unix, so the permissions below count
            info.external_attr = ((stat.S_IFDIR if is_dir else stat.S_IFREG) | mode_of(path)) << 16
            if is_dir:
                info.external_attr |= 0x10  # the MS-DOS folder flag
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, read(path))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("output")
    parser.add_argument("--mtime", type=int, required=True)
    parser.add_argument("--top", default="")
    args = parser.parse_args()

    entries = members(args.tree)
    if args.top:
        entries = [(args.top, args.tree)] + [(args.top + "/" + name, path) for name, path in entries]
    out = io.BytesIO()
    if args.output.endswith(".tar.gz"):
        write_tar_gz(out, entries, args.mtime)
    elif args.output.endswith(".zip"):
        write_zip(out, entries, args.mtime)
    else:
        sys.exit("make_archive: %s: the name must end in .tar.gz or .zip" % args.output)
    data = out.getvalue()
    with open(args.output, "wb") as f:
        f.write(data)
    with open(args.output + ".sha256", "w") as f:
        f.write("%s  %s\n" % (hashlib.sha256(data).hexdigest(), os.path.basename(args.output)))


if __name__ == "__main__":
    main()

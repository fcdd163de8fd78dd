#!/usr/bin/env python3
"""make_archive.py gives the same bytes for the same files, however the
tree was made: the order files were created in (which decides the order
some file systems list them), their times, the umask they were made under.
Two clones on one machine cannot show that, as they share a file system;
this test makes the trees differ on purpose."""
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = {  # name: (contents, executable)
    "bin/lorvink": (b"\x7fELF program", True),
    "share/doc/lorvink/copyright": (b"licence\n", False),
    "share/doc/lorvink/changelog.gz": (b"\x1f\x8b changelog", False),
    "share/man/man1/lorvink.1.gz": (b"\x1f\x8b manual", False),
}


def make_tree(root, names, umask, mtime):
    old = os.umask(umask)
    try:
        for name in names:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            data, executable = FILES[name]
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, (0o777 if executable else 0o666) & ~umask)
            os.utime(path, (mtime, mtime))
    finally:
        os.umask(old)


def pack(tree, output, *extra):
    subprocess.run([sys.executable, os.path.join(HERE, "make_archive.py"), tree, output,
                    "--mtime", "1797000000"] + list(extra), check=True)
    with open(output, "rb") as f:
        return f.read()


class MakeArchiveTest(unittest.TestCase):
    TREES = [  # (creation order, umask, file times)
        (sorted(FILES), 0o022, 1000000000),
        (sorted(FILES, reverse=True), 0o002, 1800000000),
        (sorted(FILES, key=lambda n: n[::-1]), 0o077, 0),
    ]

    def test_same_bytes_from_differently_made_trees(self):
        for suffix, extra in ((".tar.gz", ["--top", "lorvink-1.0.0-Linux"]), (".zip", [])):
            with self.subTest(format=suffix), tempfile.TemporaryDirectory() as work:
                packed = []
                for i, (order, umask, mtime) in enumerate(self.TREES):
                    tree = os.path.join(work, "tree%d" % i)
                    make_tree(tree, order, umask, mtime)
                    packed.append(pack(tree, os.path.join(work, "out%d%s" % (i, suffix)), *extra))
                self.assertEqual(packed[1], packed[0])
                self.assertEqual(packed[2], packed[0])

    def test_members_sorted_with_fixed_metadata(self):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            make_tree(tree, sorted(FILES, reverse=True), 0o077, 0)
            pack(tree, os.path.join(work, "a.tar.gz"), "--top", "top")
            pack(tree, os.path.join(work, "a.zip"))
            with tarfile.open(os.path.join(work, "a.tar.gz")) as tar:
                members = tar.getmembers()
            names = [m.name for m in members]
            self.assertEqual(names, sorted(names))
            self.assertEqual(names[0], "top")
            self.assertEqual({(m.uid, m.gid, m.uname, m.gname, m.mtime) for m in members},
                             {(0, 0, "root", "root", 1797000000)})
            modes = {m.name: m.mode for m in members}
            self.assertEqual(modes["top/bin"], 0o755)
            self.assertEqual(modes["top/bin/lorvink"], 0o755)
            self.assertEqual(modes["top/share/doc/lorvink/copyright"], 0o644)
            with zipfile.ZipFile(os.path.join(work, "a.zip")) as z:
                infos = z.infolist()
                self.assertEqual(z.read("bin/lorvink"), FILES["bin/lorvink"][0])
            names = [i.filename for i in infos]
            self.assertEqual(names, sorted(names))
            self.assertEqual({i.date_time for i in infos}, {(2026, 12, 11, 14, 40, 0)})
            self.assertEqual({i.filename: i.external_attr >> 16 & 0o777 for i in infos}["bin/lorvink"], 0o755)

    def test_gzip_header_has_no_name_and_the_fixed_time(self):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            make_tree(tree, sorted(FILES), 0o022, 0)
            data = pack(tree, os.path.join(work, "a.tar.gz"))
            flags, mtime = data[3], int.from_bytes(data[4:8], "little")
            self.assertEqual((flags & 0x08, mtime), (0, 1797000000))  # FNAME unset

    def test_sha256_file_beside_the_archive(self):
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            make_tree(tree, sorted(FILES), 0o022, 0)
            out = os.path.join(work, "a.zip")
            pack(tree, out)
            check = subprocess.run(["sha256sum", "-c", "a.zip.sha256"], cwd=work, capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    unittest.main()

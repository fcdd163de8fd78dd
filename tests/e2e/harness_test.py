"""The end-to-end suite's own folders, as root: the unprivileged user its
cases run as can steer none of root's work there, whatever it plants in
the folder it may write."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

import harness

# The cases below make folders and files, and run no executable.
harness.EXE = harness.EXE or sys.executable


@unittest.skipUnless(harness.DROPS_PRIVILEGE and harness.LINUX, "needs root, setpriv and Linux")
class FoldersTest(unittest.TestCase):
    def setUp(self):
        self.case = harness.ToolTestCase()
        self.case.setUp()
        self.addCleanup(self.case.doCleanups)
        # A file of root's outside the user's reach, for links to lead to.
        self.secret = self.case.write("secret", b"root's own", mode=0o600)

    def as_user(self, script):
        subprocess.run(harness.AS_UNPRIVILEGED + ["sh", "-c", script], cwd=self.case.user_dir(), check=True,
                       timeout=20)

    def test_root_works_in_no_folder_others_may_change(self):
        self.case.write("maps/m.bsp", b"map")
        for folder in (self.case.dir, self.case.path("maps")):
            held = os.lstat(folder)
            self.assertEqual((held.st_uid, held.st_mode & 0o022), (os.geteuid(), 0), folder)
        held = os.lstat(self.case.user_dir())
        self.assertEqual((held.st_uid, stat.S_IMODE(held.st_mode)), (harness.UNPRIVILEGED_UID, 0o755))

    def test_a_name_the_user_planted_is_replaced_never_followed(self):
        # A link to root's file at each name root then works on in the
        # user's folder: a write replaces the link, a mode is refused, a
        # read refused, and root's file stays as it was.
        self.as_user("ln -s ../secret m.bsp && ln -s ../secret m.txt && ln -s .. up")
        self.case.write("user/m.bsp", b"map", mode=0o644)
        self.assertFalse(os.path.islink(self.case.path("user/m.bsp")))
        self.assertEqual(self.case.read("user/m.bsp"), b"map")
        with self.assertRaises((OSError, NotImplementedError)):
            self.case.chmod("user/m.txt", 0o666)
        with self.assertRaises(OSError):
            self.case.read("user/m.txt")
        with self.assertRaises(AssertionError):
            self.case.write("user/up/secret", b"another user's")
        self.assertEqual(self.case.read("secret"), b"root's own")
        self.assertEqual(stat.S_IMODE(os.stat(self.secret).st_mode), 0o600)

    def test_removal_follows_no_link(self):
        # The user leaves a folder closed to root's cleanup (as a non-root
        # suite's cases do) and a link to a folder of root's elsewhere: the
        # cleanup changes nothing there.
        outside = tempfile.mkdtemp(prefix="lorvink-harness-test-")
        self.addCleanup(os.rmdir, outside)
        self.as_user("mkdir closed && chmod 0 closed && ln -s %s elsewhere" % outside)
        self.case.doCleanups()
        self.assertFalse(os.path.lexists(self.case.dir))
        self.assertEqual(stat.S_IMODE(os.stat(outside).st_mode), 0o700)


if __name__ == "__main__":
    unittest.main()

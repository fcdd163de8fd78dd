"""How the Windows suites read what wine said: its own lines told from the
tool's, a crash of the tool told from wine's own failure to run it, and the
note of a case wine could not run found again by the suite's runner."""
import unittest

import wine


class WineLinesTest(unittest.TestCase):
    def test_lines_and_crashes(self):
        # (standard error of a run, wine's own lines, a crash of the tool)
        cases = [
            (b"", b"", False),
            (b"the tool's own text\n", b"", False),
            (b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n",
             b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n", False),
            (b"0024:err:module:import_dll Library X.dll not found\n",
             b"0024:err:module:import_dll Library X.dll not found\n", False),
            (b"wine client error:0: write: Bad file descriptor\n",
             b"wine client error:0: write: Bad file descriptor\n", False),
            (b"wine: Unhandled page fault on read access to 00000000 at address 00401234 (thread 0024)\n",
             b"wine: Unhandled page fault on read access to 00000000 at address 00401234 (thread 0024)\n", True),
            (b"wine: Unhandled exception 0xc0000094 in thread 24 at address 00401000\n",
             b"wine: Unhandled exception 0xc0000094 in thread 24 at address 00401000\n", True),
            (b"0024:err:seh:NtRaiseException Unhandled exception code c0000005\nmore\n",
             b"0024:err:seh:NtRaiseException Unhandled exception code c0000005\n", True),
        ]
        for stderr, said, crashed in cases:
            with self.subTest(stderr=stderr):
                ours, rest = wine.wine_lines(stderr)
                self.assertEqual(ours, said)
                self.assertEqual(len(ours) + len(rest), len(stderr))
                self.assertEqual(wine.tool_crashed(ours), crashed)

    def test_note_of_a_case_wine_could_not_run_is_found_in_unittests_line(self):
        note = wine.note_failed_once("test_e2e.DumpTest.test_x", 1,
                                     b"err:virtual:virtual_alloc_first_teb wine: failed\nsecond line\n")
        # unittest -v has written the case's name, and no line end, before it.
        lines = ("test_x (test_e2e.DumpTest.test_x) ... " + note + "ok\n").splitlines(keepends=True)
        found = [wine.failed_once_note(line) for line in lines]
        self.assertEqual([n for n in found if n], [
            "wine failed once: test_e2e.DumpTest.test_x: status 1: err:virtual:virtual_alloc_first_teb wine: failed"])


if __name__ == "__main__":
    unittest.main()

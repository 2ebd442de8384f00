"""The command line's errors."""

import subprocess
import tempfile

from .testing import RunCase


class CommandLineTest(RunCase):

    def test_usage_errors_say_why(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as not_windows:
            for args, status, message in [
                (["--tuners", "2", "--tuner", "3:off"], 2, "--tuner 3: there are 2 tuners"),
                (["--tuner", "1:channel=13"], 2, "bad setting 'channel=13'"),
                (["--tuner", "off"], 2, "expected I:SETTINGS"),
                (["--tuner", "1:faults=noise:2/loud"], 2, "bad setting 'faults=noise:2/loud'"),
                (["--tuners", "17"], 2, "--tuners 17: between 0 and 16"),
                (["--prefix", "p"], 2, "--prefix, --no-driver and --host go with --wine"),
                (["--host"], 2, "--prefix, --no-driver and --host go with --wine"),
                (["--"], 2, "no program after --"),
                (["--wine", "--", not_windows.name], 126, "is not an i686 or x86_64 Windows"),
                (["--", "/nonexistent/recorder"], 127, "cannot run /nonexistent/recorder"),
            ]:
                with self.subTest(args=args):
                    done = self.run_sim(["--quiet"] + args, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertIn(message, done.stderr.decode())

"""`tunersim run`, whichever back end: the program's streams, arguments, status and end, and
the account of what the tuners received."""

import os
import subprocess

from .run import command_lines
from .testing import SIM, RunCase


class RunTest(RunCase):

    def test_streams_arguments_and_exit_status(self):
        script = 'read x; echo "$x|$1|$#|$TUNERSIM_PORT_2"; echo to-stderr >&2; exit 7'
        shell_input = b'echo "$TUNERSIM_PORT_1"; exit 5\n'
        for title, args, env, stdin, status, out in [
            ("a program", ["--tuners", "2", "--", "sh", "-c", script, "sh", "a b", "c"], {},
             b"typed\n", 7, b"typed|a b|2|/dev/ttyUSB1\n"),
            ("the user's shell", [], {"SHELL": "/bin/sh"}, shell_input, 5, b"/dev/ttyUSB0\n"),
        ]:
            with self.subTest(title):
                done = self.run_sim(args, input=stdin, env=dict(os.environ, **env))
                self.assertEqual((done.returncode, done.stdout), (status, out), done.stderr)
                self.assertIn(b"tunersim: tuner 1 (/dev/ttyUSB0): nothing received",
                              done.stderr)

    def test_termination_reaches_the_program_and_the_tree_goes(self):
        p = subprocess.Popen([SIM, "run", "--quiet", "--", "sh", "-c",
                              'echo "$UMOCKDEV_DIR $$"; exec sleep 60'], stdout=subprocess.PIPE)
        tree, pid = p.stdout.readline().decode().split()
        self.assertTrue(os.path.isdir(tree))
        p.terminate()
        self.assertEqual(p.wait(15), 128 + 15)
        p.stdout.close()
        self.assertFalse(os.path.exists(tree))
        self.assertRaises(ProcessLookupError, os.kill, int(pid), 0)

    def test_command_lines(self):
        self.assertEqual(command_lines(b"GETSTAT\r\0REMOTE 8\r\n\x95\\SET"),
                         ["GETSTAT", "REMOTE 8", "\\x95\\x5cSET (no CR at the end)"])
        self.assertEqual(command_lines(b""), [])

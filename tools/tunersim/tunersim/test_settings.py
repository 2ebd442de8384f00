"""The settings of `tunersim run --tuner`: the table, what the parser takes and refuses, the
commands each setting gives a simulator, the manual page's list, and the settings at work."""

import os
import shlex
import sys
import unittest

from .errors import RunError
from .settings import SETTINGS, apply_settings, parse_tuner_settings
from .testing import ASK_EVERY_TUNER, OFF_REPLY, STATUS_RE, RunCase

MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "doc",
                      "tunersim.1")


def manual_settings():
    """The settings tunersim(1) lists under --tuner, each as its form reads there."""
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    block = text[text.index(".BI \\-\\-tuner"):]
    block = block[block.index("\n.RS\n"):block.index("\n.RE\n")].split("\n")
    return ["".join(shlex.split(block[n + 1])[1:]) for n, line in enumerate(block)
            if line == ".TP"]


class RecordingSimulator:
    """Takes the control commands a setting gives, in order."""

    def __init__(self):
        self.commands = []

    def control(self, words):
        self.commands.append(" ".join(words))
        return "ok"


class TableTest(unittest.TestCase):

    def test_the_manual_lists_the_tables_settings(self):
        self.assertEqual(manual_settings(), [s.form for s in SETTINGS.values()])

    def test_each_setting_read_and_applied(self):
        # The settings as given, what they become, and the simulator's commands they give.
        for given, commands in [
            ("name=表,network=bs,channel=12", ["set network BS", "set button 12",
                                              "set program 955c"]),
            ("off, unlocked,silent=", ["set power off", "set ber 5000", "behave silent"]),
            ("ber=700,delay=0,seed=7,fault=late", ["set ber 700", "behave delay 0", "seed 7",
                                                   "fault late"]),
            ("faults=noise:2/unplug,root-only", ["faults noise:2 unplug"]),
            ("start=1500", ["set start 1500"]),
        ]:
            with self.subTest(given):
                index, settings = parse_tuner_settings("3:" + given)
                sim = RecordingSimulator()
                apply_settings(sim, settings)
                self.assertEqual((index, sim.commands), (3, commands))

    def test_settings_refused(self):
        for given, why in [
            ("channel=0", "bad setting 'channel=0'"), ("channel=13", "bad setting"),
            ("network=cs", "bad setting"), ("name=", "bad setting 'name='"),
            ("off=1", "bad setting 'off=1'"), ("ber=-1", "bad setting"),
            ("fault=loud", "bad setting"), ("faults=noise:x", "bad setting"),
            ("faults=", "bad setting"), ("loud", "bad setting 'loud'"),
            ("name=\u00e9t\u00e9", "the name cannot be written in code page 932"),
        ]:
            with self.subTest(given):
                with self.assertRaises(RunError) as refused:
                    parse_tuner_settings("1:" + given)
                self.assertIn(why, str(refused.exception))


class SettingsTest(RunCase):

    def test_settings_shape_each_tuner(self):
        name = "夕方ニュース".encode("cp932")
        done = self.run_sim(["--tuners", "5", "--tuner", "1:off",
                             "--tuner", "2:network=bs,channel=4,name=夕方ニュース",
                             "--tuner", "3:unlocked", "--tuner", "4:delay=600",
                             "--tuner", "5:silent", "--", sys.executable, "-c",
                             ASK_EVERY_TUNER, "5"])
        self.assertEqual(done.returncode, 0, done.stderr)
        replies = {}
        for line in done.stdout.decode().splitlines():
            i, tenths, reply = line.split()
            replies[int(i)] = (int(tenths), b"" if reply == "none" else bytes.fromhex(reply))
        self.assertEqual(replies[1][1], OFF_REPLY)
        self.assertEqual(STATUS_RE.match(replies[2][1]).groups(), (b"BS", b"151", name, b"12"))
        self.assertEqual(STATUS_RE.match(replies[3][1]).group(4), b"5000")
        self.assertEqual(STATUS_RE.match(replies[4][1]).groups(),
                         (b"DTT", b"011", "表彰式ソング特集".encode("cp932"), b"12"))
        self.assertGreaterEqual(replies[4][0], 6)
        self.assertEqual(replies[5][1], b"")
        self.assertEqual(done.stderr.decode().splitlines(),
                         ["tunersim: tuner %d (/dev/ttyUSB%d): GETSTAT" % (i, i - 1)
                          for i in range(1, 6)])

#!/usr/bin/env python3
"""The tunerctl lane's checker on its own: small recorded lanes (a command, what the tuners
received meanwhile, their plug events) that keep the model, and faults put into them: a key at
the tuner that moved up, a key sent twice, a key that reached the tuner of a failed command that
does not say so, a command by number whose line names a tuner not at that place."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tunerctl_lane  # noqa: E402


def fault_line(when, text, fault="normal"):
    return "%d %s 1 DTT 5 051 - 12 %s\n" % (when, fault, text.replace(" ", "_") if text else "-")


class LaneCheck(unittest.TestCase):
    def check(self, records, tuners):
        """`tuners`: {tuner: [(time, text or None, fault)]}; returns (status, printed)."""
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "tunerctl.jsonl"), "w") as f:
                for record in records:
                    f.write(json.dumps(record) + "\n")
            for tuner, lines in tuners.items():
                with open(os.path.join(folder, "tuner%d.faults" % tuner), "w") as f:
                    f.writelines(fault_line(*line) for line in lines)
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                status = tunerctl_lane.check(folder)
        return status, printed.getvalue()

    def record(self, tuner, command, status, out="", err="", start=1000):
        return {"args": ["--wait", "5", "--tuner", tuner] + command, "start": start,
                "end": start + 1000, "status": status, "out": out, "err": err}

    def test_commands_that_keep_the_model(self):
        done = self.record("1", ["tune", "5"], 0, "tuner 1 (usb 1-1:1.0): power on, channel 5 "
                                                  "selected; on air: 051\n")
        gone = self.record("1-2:1.0", ["channel", "up"], 1,
                           err="tunerctl: tuner 2 (usb 1-2:1.0): /dev/ttyUSB1 is gone (x); was "
                               "the tuner unplugged?; the key may have reached the tuner "
                               "(tunerctl --tuner 1-2:1.0 name shows what is on air)\n",
                           start=3000)
        status, printed = self.check(
            [done, gone],
            {1: [(1100, "SETPOWER on"), (1200, "GETSTAT"), (1300, "GETSTAT"),
                 (1400, "REMOTE 12"), (1500, "GETSTAT")],
             2: [(3100, "REMOTE 23", "unplug"), (3101, None, "unplugged")]})
        self.assertEqual(status, 0, printed)
        self.assertNotIn("WRONG", printed)

    def test_faults_put_in(self):
        line = "tuner 1 (usb 1-1:1.0): power on, channel 5 selected; on air: 051\n"
        for title, record, tuners, why in [
            ("the key at the tuner that moved up", self.record("1", ["tune", "5"], 0, line),
             {1: [(1100, "SETPOWER on")], 2: [(1400, "REMOTE 12")]},
             "tuner 2, not the one named (1), received ['REMOTE 12']"),
            ("a key sent twice", self.record("1", ["channel", "up"], 0,
                                             "tuner 1 (usb 1-1:1.0): channel up\n"),
             {1: [(1100, "REMOTE 23"), (1500, "REMOTE 23")]},
             "tuner 1 received REMOTE 23 2 times"),
            ("a failure that does not say the key may have reached the tuner",
             self.record("1", ["channel", "up"], 1,
                         err="tunerctl: tuner 1 (usb 1-1:1.0): the tuner did not answer\n"),
             {1: [(1100, "REMOTE 23", "mute")]},
             "failed after its key reached the tuner, and did not say it may have"),
            ("a number whose line names a tuner not at that place",
             self.record("1", ["channel", "up"], 0, "tuner 1 (usb 1-2:1.0): channel up\n"),
             {1: [], 2: [(1100, "REMOTE 23")]},
             "tuner 2 was not at place 1 when it started"),
        ]:
            with self.subTest(title):
                status, printed = self.check([record], tuners)
                self.assertEqual(status, 1, printed)
                self.assertIn(why, printed)


if __name__ == "__main__":
    unittest.main()

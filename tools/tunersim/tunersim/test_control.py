"""The control channel: its answers, its errors and what reset puts back."""

import os
import time

from .testing import OFF_REPLY, SimulatorCase


class ControlTest(SimulatorCase):

    def test_reply_queue(self):
        # Queued replies answer the next commands in order; the commands
        # still take effect; then normal replies resume.
        self.ctl("reply 414243", "reply 0d0a")
        os.write(self.fd, b"SETPOWER off\rGETSTAT\rGETSTAT\r")
        want = b"ABC" + b"\r\n" + OFF_REPLY
        self.assertEqual(self.read(until=want), want)
        self.assertIn("power=off", self.ctl("state"))

    def test_clock_is_the_monotonic_clock_of_the_fault_log(self):
        before = time.monotonic_ns() // 1000
        now = int(self.ctl("clock").split()[1])
        self.assertLessEqual(before, now)
        self.assertLessEqual(now, time.monotonic_ns() // 1000)

    def test_control_errors(self):
        for line in ["bogus", "set power maybe", "set button 13",
                     "set network CS", "set program zz", "set ber -1",
                     "behave loud", "behave delay", "behave split 0 10",
                     "reply 123", "faults bogus", "faults noise:x", "faults normal:0",
                     "fault loud", "seed -1"]:
            with self.subTest(line=line):
                self.assertTrue(self.ctl(line).startswith("error "))

    def test_reset_restores_everything(self):
        self.ctl("set network BS", "set button 4", "set power off",
                 "set ber 99", "set program 41", "behave silent",
                 "reply 5858")
        os.write(self.fd, b"GETSTAT\r")
        self.assertEqual(self.read(timeout=0.2), b"")
        self.assertEqual(self.ctl("reset", "state", "received", "commands"),
                         ["ok", "ok power=on network=DTT button=1 "
                          "channel=011 ber=12", "ok ", "ok 0"])
        # Normal behaviour, empty reply queue, default programme names.
        self.assertEqual(self.status()[3], b"12")
        self.ctl("set network BS", "set button 4")
        self.assertNotEqual(self.status()[2], b"A")

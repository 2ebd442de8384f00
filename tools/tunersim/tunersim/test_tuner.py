"""The tuner's replies to the host's commands."""

import time

from .testing import OFF_REPLY, SimulatorCase


class TunerTest(SimulatorCase):

    def test_default_status(self):
        net, ch, name, ber = self.status()
        self.assertEqual((net, ch, ber), (b"DTT", b"011", b"12"))
        # Button 1 must carry a double-byte char whose second byte is '\'.
        name.decode("cp932")
        self.assertTrue(any(name[i] >= 0x81 and name[i + 1] == 0x5C
                            for i in range(len(name) - 1)), name)

    def test_exact_status_with_set_program(self):
        name = "ソ表能".encode("cp932")
        self.ctl("set program " + name.hex(), "set ber 345")
        self.assertEqual(
            self.ask(b"GETSTAT\r"),
            b"POWER:on\r\nNETWORK:DTT\r\nCHANNEL:011\r\nPROGRAM:" + name +
            b"\r\nscreen=1920x1080\r\nBitErrorRate=2.0E-05 (345)\r\nOK\r")

    def test_remote_button_changes_channel(self):
        _, ch1, name1, _ = self.status()
        self.assertEqual(self.ask(b"REMOTE 9\r"), b"OK\r")
        _, ch2, name2, _ = self.status()
        self.assertNotEqual((ch1, name1), (ch2, name2))
        self.assertRegex(self.ctl("state"), r" button=2 channel=%s "
                         % ch2.decode())

    def test_remote_keys(self):
        # (keys pressed from the default state, expected state fragment)
        cases = [
            ([19], "network=DTT button=12"),
            ([26], "network=DTT button=12"),        # down wraps 1 -> 12
            ([19, 23], "network=DTT button=1"),     # up wraps 12 -> 1
            ([10, 23, 23], "network=DTT button=5"),
            ([2], "network=BS button=1"),
            ([2, 12, 5], "network=DTT button=1"),   # each network keeps its own
            ([2, 12, 5, 2], "network=BS button=5"),
            ([99], "network=DTT button=1"),         # unknown key: no change
        ]
        for keys, want in cases:
            with self.subTest(keys=keys):
                self.ctl("reset")
                for k in keys:
                    self.assertEqual(self.ask(b"REMOTE %d\r" % k), b"OK\r")
                self.assertIn(want, self.ctl("state"))

    def test_power(self):
        self.assertEqual(self.ask(b"SETPOWER off\r"), b"OK\r")
        self.assertEqual(self.ask(b"GETSTAT\r"), OFF_REPLY)
        self.assertIn("power=off", self.ctl("state"))
        self.assertEqual(self.ask(b"SETPOWER on\r"), b"OK\r")
        self.status()

    def test_power_switch_answered_but_ignored(self):
        self.assertEqual(self.ctl("set switch ignore"), "ok")
        self.assertEqual(self.ask(b"SETPOWER off\r"), b"OK\r")
        self.assertIn("power=on", self.ctl("state"))
        self.assertEqual(self.ctl("reset"), "ok")
        self.assertEqual(self.ask(b"SETPOWER off\r"), b"OK\r")
        self.assertIn("power=off", self.ctl("state"))

    def test_a_tuner_slow_to_start(self):
        """Switched on, it reports power off and ignores keys for the time set; then it is on,
        and keys act again. A tuner that was on already starts nothing."""
        self.ctl("set start 600")
        self.assertEqual(self.ask(b"SETPOWER on\r"), b"OK\r")  # on already: no start
        self.assertNotEqual(self.ask(b"GETSTAT\r"), OFF_REPLY)
        self.ask(b"SETPOWER off\r")
        started = time.monotonic()
        self.assertEqual(self.ask(b"SETPOWER on\r"), b"OK\r")
        self.assertEqual(self.ask(b"GETSTAT\r"), OFF_REPLY)
        self.assertEqual(self.ask(b"REMOTE 12\r"), b"OK\r")  # answered, and ignored
        self.assertIn("button=1 ", self.ctl("state"))
        time.sleep(max(0.0, started + 0.7 - time.monotonic()))
        self.status()
        self.assertEqual(self.ask(b"REMOTE 12\r"), b"OK\r")
        self.assertIn("button=5 ", self.ctl("state"))

    def test_bad_commands_get_ng(self):
        for cmd in [b"\r", b"getstat\r", b"GETSTAT x\r", b"SETPOWER maybe\r",
                    b"REMOTE\r", b"REMOTE x\r", b"SETPOWER on \r"]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.ask(cmd), b"NG\r\nOK\r")

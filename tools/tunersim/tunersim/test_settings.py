"""The settings of `tunersim run --tuner`."""

import sys

from .testing import ASK_EVERY_TUNER, OFF_REPLY, STATUS_RE, RunCase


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

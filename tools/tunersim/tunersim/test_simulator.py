"""A simulated tuner on its pseudo-terminal: the line, the ways it sends replies, its faults,
and how it ends."""

import collections
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import termios
import time
import types
import unittest

from .simulator import Simulator
from .testing import OFF_REPLY, SIM, STATUS_RE, SimulatorCase


class SimulatorTest(SimulatorCase):

    def test_ready_line_and_file(self):
        self.assertRegex(self.ready_line, r"^READY \d+ /dev/pts/\d+\n$")
        with open(self.ready) as f:
            self.assertEqual(f.read(), self.ready_line)
        self.assertEqual(self.first_link, self.ready_line.split()[2])

    def test_received_log_and_noise(self):
        # NUL and LF are noise inside a command; the log keeps every byte.
        sent = b"\x00GET\x00STAT\r\n" + b"RE\nMOTE 9\r"
        os.write(self.fd, sent)
        got = self.read(until=b"OK\rOK\r")
        self.assertTrue(STATUS_RE.match(got[:-3]), got)
        self.assertEqual(self.ctl("received", "commands", "state")[:2],
                         ["ok " + sent.hex(), "ok 2"])
        self.assertEqual(self.ctl("clear", "received", "commands"),
                         ["ok", "ok ", "ok 0"])
        # A command split across writes is still one command.
        os.write(self.fd, b"REMO")
        time.sleep(0.05)
        os.write(self.fd, b"TE 8\r")
        self.assertEqual(self.read(), b"OK\r")
        self.assertEqual(self.ctl("commands"), "ok 1")

    def test_behave_nul(self):
        self.ctl("behave nul")
        os.write(self.fd, b"SETPOWER off\rGETSTAT\r")
        want = b"".join(bytes((b, 0)) for b in b"OK\r" + OFF_REPLY)
        self.assertEqual(self.read(until=want), want)

    def test_reply_honours_behaviour(self):
        self.ctl("behave split 2 10", "reply 58595a")
        os.write(self.fd, b"GETSTAT\r")
        self.assertEqual(self.read(until=b"XYZ"), b"XYZ")
        self.ctl("behave silent", "reply 58")
        os.write(self.fd, b"GETSTAT\r")
        self.assertEqual(self.read(timeout=0.3), b"")
        self.ctl("behave normal")                 # silent left it queued
        self.assertEqual(self.ask(b"GETSTAT\r")[:1], b"X")

    def test_behave_silent(self):
        self.ctl("behave silent")
        os.write(self.fd, b"SETPOWER off\rGETSTAT\r")
        self.assertEqual(self.read(timeout=0.3), b"")
        self.assertEqual(self.ctl("commands", "state")[0], "ok 2")
        self.assertIn("power=off", self.ctl("state"))
        self.ctl("behave normal")
        self.assertEqual(self.ask(b"GETSTAT\r"), OFF_REPLY)

    def test_delay_and_split_deliver_whole_reply(self):
        for mode, min_s in [("delay 200", 0.2), ("split 3 30", 0.1)]:
            with self.subTest(mode=mode):
                self.ctl("behave " + mode)
                t0 = time.monotonic()
                self.assertEqual(self.ask(b"SETPOWER off\r"), b"OK\r")
                self.assertEqual(self.ask(b"GETSTAT\r"), OFF_REPLY)
                self.assertGreaterEqual(time.monotonic() - t0, min_s)

    def test_hangup_then_reconnect(self):
        old_slave = os.readlink(self.link)
        self.ctl("behave hangup 5")
        os.write(self.fd, b"GETSTAT\r")
        self.assertEqual(self.read(until=None, timeout=2.0), b"POWER")
        self.assertNotEqual(os.readlink(self.link), old_slave)
        # The next call through the symlink works normally again.
        self.assert_status_through_link()
        self.assertEqual(self.ctl("received"),
                         "ok " + (b"GETSTAT\r" * 2).hex())

    def test_exclusive_keeps_others_out(self):
        # Only a process without CAP_SYS_ADMIN is kept out; drop it for the one that tries.
        try_open = ["setpriv", "--bounding-set", "-sys_admin", "--inh-caps", "-sys_admin",
                    sys.executable, "-c", "import os, sys; os.open(sys.argv[1], os.O_RDWR)",
                    self.link]
        if subprocess.call(try_open[:5] + ["true"], stderr=subprocess.DEVNULL) != 0:
            self.skipTest("cannot drop CAP_SYS_ADMIN here")
        self.ctl("exclusive on")
        self.assertNotEqual(subprocess.call(try_open, stderr=subprocess.DEVNULL), 0)
        self.ctl("exclusive off")
        self.assertEqual(subprocess.call(try_open), 0)

    def test_vanish_and_appear(self):
        self.ctl("vanish")
        self.assertFalse(os.path.lexists(self.link))
        self.assertEqual(self.ctl("commands"), "ok 0")
        self.ctl("appear")
        self.assert_status_through_link()

    def test_unplug_until_plugged_in(self):
        self.ctl("unplug")
        self.assertFalse(os.path.lexists(self.link))
        self.assertEqual(self.ctl("unplug"), "error already unplugged")
        self.ctl("plug")
        self.assert_status_through_link()
        self.assertEqual(self.ctl("plug"), "error already plugged in")
        self.assertEqual([e.split()[1] for e in self.ctl("faultlog").split("|")[1:]],
                         ["unplugged", "plugged", "normal"])

    def test_exchanges_are_timed_from_first_byte_to_last_reply_byte(self):
        self.ctl("behave delay 200")
        os.write(self.fd, b"GETSTAT\rSETPOWER on\r")
        self.read()
        self.read()
        times = [tuple(map(int, e.split(","))) for e in self.ctl("exchanges").split()[1:]]
        self.assertEqual(len(times), 2)
        (s1, e1), (s2, e2) = times
        self.assertEqual(s1, s2)  # both commands arrived in one read
        self.assertGreaterEqual(e1 - s1, 200000)
        self.assertGreaterEqual(e2 - e1, 200000)
        self.ctl("clear")
        self.assertEqual(self.ctl("exchanges"), "ok")

    def test_termios_reports_host_settings(self):
        self.assertEqual(
            self.ctl("termios"),
            "ok speed=115200 csize=8 parity=none stopbits=1 crtscts=1")
        # (Linux ptys force CS8 and no parity, so only these can change.)
        attr = termios.tcgetattr(self.fd)
        attr[2] = (attr[2] & ~termios.CRTSCTS) | termios.CSTOPB
        attr[4] = attr[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attr)
        self.assertEqual(
            self.ctl("termios"),
            "ok speed=9600 csize=8 parity=none stopbits=2 crtscts=0")

    def test_fault_table_draws_repeatably_and_shapes_each_reply(self):
        nul = lambda data: b"".join(bytes((b, 0)) for b in data)
        status = self.ask(b"GETSTAT\r")
        shapes = {"normal": status, "split": status, "noise": b"\x1b#~\xa5noise\x7f!\r\n" + status,
                  "nul": nul(status), "off": OFF_REPLY,
                  "noprogram": re.sub(rb"PROGRAM:[^\r]*\r\n", b"", status)}
        runs = []
        for seed in (5, 5, 6):
            self.ctl("reset", "seed %d" % seed,
                     "faults normal:1 noise:1 split:1 nul:1 noprogram:1 off:1")
            for _ in range(12):
                met = len(self.faults_met())
                os.write(self.fd, b"GETSTAT\r")
                deadline = time.monotonic() + 2
                while len(self.faults_met()) == met and time.monotonic() < deadline:
                    time.sleep(0.01)
                fault = self.faults_met()[-1]
                self.assertEqual(self.read(until=shapes[fault][-2:]), shapes[fault], fault)
                if fault == "off":
                    self.ctl("set power on")
            runs.append(self.faults_met())
        self.assertEqual(runs[0], runs[1])
        self.assertNotEqual(runs[0], runs[2])
        self.assertEqual(set(runs[0] + runs[2]), set(shapes))

    def test_one_command_faults(self):
        # (fault, reply to SETPOWER on, state afterwards); the next command is answered normally.
        for fault, reply, state in [("mute", b"", "power=on"), ("off", b"OK\r", "power=on"),
                                    ("noprogram", b"OK\r", "power=on")]:
            with self.subTest(fault=fault):
                self.ctl("reset", "set power off", "fault " + fault)
                os.write(self.fd, b"SETPOWER on\r")
                self.assertEqual(self.read(timeout=0.5), reply)
                self.assertIn(state, self.ctl("state"))
                self.assertTrue(STATUS_RE.match(self.ask(b"GETSTAT\r")))
                self.assertEqual(self.faults_met(), [fault, "normal"])
        self.ctl("fault off")
        self.assertEqual(self.ask(b"GETSTAT\r"), OFF_REPLY)

    def test_unplug_drops_the_line_and_plugs_back(self):
        self.ctl("fault unplug")
        os.write(self.fd, b"GETSTAT\r")
        self.assertEqual(self.read(timeout=1.0), b"")      # the line dropped, no reply
        self.assertFalse(os.path.lexists(self.link))
        time.sleep(0.5)
        self.assert_status_through_link()
        log = [e.split() for e in self.ctl("faultlog").split("|")[1:]]
        self.assertEqual([(e[1], e[-1]) for e in log],
                         [("unplug", "GETSTAT"), ("unplugged", "-"), ("plugged", "-"),
                          ("normal", "GETSTAT")])
        self.assertGreaterEqual(int(log[2][0]) - int(log[1][0]), 300000)


class LateReplyTest(unittest.TestCase):
    """A late reply holds the tuner: nothing comes for the next 36 s, not even the next reply."""

    def test_late_reply_comes_after_the_exchange_gave_up(self):
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "com1")
            p = subprocess.Popen([sys.executable, SIM, "--link", link], stdout=subprocess.PIPE)
            try:
                port = int(p.stdout.readline().split()[1])
                with socket.create_connection(("127.0.0.1", port)) as s:
                    s.sendall(b"fault late\n")
                    self.assertEqual(s.makefile().readline(), "ok\n")
                fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
                os.write(fd, b"GETSTAT\rGETSTAT\r")
                self.assertEqual(select.select([fd], [], [], 1.5)[0], [])
                os.close(fd)
            finally:
                p.kill()
                p.wait(5)
                p.stdout.close()


class QuitTest(unittest.TestCase):
    """Shutdown paths remove the symlink and exit with status 0."""

    def test_quit_and_sigterm(self):
        for how in ("quit", "sigterm"):
            with self.subTest(how=how), tempfile.TemporaryDirectory() as d:
                link = os.path.join(d, "com1")
                p = subprocess.Popen([sys.executable, SIM, "--link", link],
                                     stdout=subprocess.PIPE)
                port = int(p.stdout.readline().split()[1])
                self.assertTrue(os.path.islink(link))
                if how == "quit":
                    with socket.create_connection(("127.0.0.1", port)) as s:
                        s.sendall(b"quit\n")
                        self.assertEqual(s.makefile().readline(), "ok\n")
                else:
                    p.terminate()
                self.assertEqual(p.wait(5), 0)
                p.stdout.close()
                self.assertFalse(os.path.lexists(link))


class FaultDrawTest(unittest.TestCase):
    """The faults a tuner's commands meet, drawn from its table ("faults" and "seed" on the
    control channel) with their weights."""

    SOAK = "normal:70/noise:6/split:6/nul:6/noprogram:4/off:1/unplug:1/mute:1/late:1"

    def draws(self, table, seed, n):
        tuner = types.SimpleNamespace()
        Simulator.reset_faults(tuner)
        self.assertEqual(Simulator.control_faults(tuner, table.split("/")), "ok")
        tuner.rng.seed(seed)
        return [Simulator.draw_fault(tuner) for _ in range(n)]

    def test_a_seed_repeats_its_draws_and_another_does_not(self):
        self.assertEqual(self.draws(self.SOAK, 7, 500), self.draws(self.SOAK, 7, 500))
        self.assertNotEqual(self.draws(self.SOAK, 7, 500), self.draws(self.SOAK, 8, 500))

    def test_each_kind_comes_as_often_as_its_weight_says(self):
        # 40000 draws: each kind's count within five standard deviations of its share; a weight
        # of 0 is never drawn.
        n = 40000
        for table in (self.SOAK, "normal:3/noise:0/late:1"):
            with self.subTest(table=table):
                drawn = collections.Counter(self.draws(table, 24, n))
                weights = {k: int(w) for k, _, w in (e.partition(":") for e in table.split("/"))}
                total = sum(weights.values())
                for kind, weight in weights.items():
                    share = weight / total
                    spread = 5 * (n * share * (1 - share)) ** 0.5
                    self.assertLessEqual(abs(drawn[kind] - n * share), spread,
                                         "%s: %d of %d" % (kind, drawn[kind], n))

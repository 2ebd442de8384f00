#!/usr/bin/env python3
"""Self-test for tunersim: drives a real simulator process over its pty
symlink and control port.

    python3 tools/tunersim/test_tunersim.py [--can-skip | --cannot-skip]

--can-skip runs only the cases that skip where the capabilities they drop
cannot be dropped, --cannot-skip all the others. Exits 0 when everything ran
and passed, 1 on a failure, 77 when a case skipped and none failed."""

import errno
import fcntl
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "tunersim.py")

STATUS_RE = re.compile(
    rb"POWER:on\r\nNETWORK:(DTT|BS)\r\nCHANNEL:(\d{3})\r\nPROGRAM:(.*)\r\n"
    rb"screen=1920x1080\r\nBitErrorRate=2\.0E-05 \((\d+)\)\r\nOK\r\Z",
    re.S)
OFF_REPLY = b"POWER:off\r\nOK\r"


class TunerSimTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.link = os.path.join(cls.tmp.name, "com9")
        cls.ready = os.path.join(cls.tmp.name, "ready")
        cls.proc = subprocess.Popen(
            [sys.executable, SIM, "--link", cls.link, "--control-port", "0",
             "--ready-file", cls.ready],
            stdout=subprocess.PIPE)
        r, _, _ = select.select([cls.proc.stdout], [], [], 5)
        assert r, "simulator did not get ready"
        cls.ready_line = cls.proc.stdout.readline().decode()
        cls.port = int(cls.ready_line.split()[1])
        cls.first_link = os.readlink(cls.link)

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.terminate()
            cls.proc.wait(5)
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.ctl("reset"), "ok")
        self.fd = self.open_port()

    def tearDown(self):
        os.close(self.fd)

    # ---- helpers ----------------------------------------------------------

    def ctl(self, *lines):
        """Send control lines on a fresh connection; return the answers."""
        with socket.create_connection(("127.0.0.1", self.port), 2) as s, \
                s.makefile("rwb") as f:
            answers = []
            for line in lines:
                f.write(line.encode() + b"\n")
                f.flush()
                answers.append(f.readline().decode().rstrip("\n"))
        return answers[0] if len(answers) == 1 else answers

    def open_port(self):
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        attr = termios.tcgetattr(fd)
        attr[2] = (attr[2] & ~(termios.CSIZE | termios.PARENB
                               | termios.CSTOPB)) | termios.CS8 \
            | termios.CRTSCTS | termios.CREAD | termios.CLOCAL
        attr[4] = attr[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attr)
        return fd

    def assert_status_through_link(self):
        """Opens the port afresh through the link and asks for the status."""
        fd = self.open_port()
        try:
            os.write(fd, b"GETSTAT\r")
            self.assertTrue(STATUS_RE.match(self.read(fd)))
        finally:
            os.close(fd)

    def read(self, fd=None, until=b"OK\r", timeout=2.0):
        """Read until the buffer ends with `until`, EOF/EIO or timeout."""
        fd = self.fd if fd is None else fd
        buf = b""
        deadline = time.monotonic() + timeout
        while not (until and buf.endswith(until)):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                break
            try:
                chunk = os.read(fd, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                break
            buf += chunk
        return buf

    def ask(self, cmd):
        os.write(self.fd, cmd)
        return self.read()

    def status(self):
        m = STATUS_RE.match(self.ask(b"GETSTAT\r"))
        self.assertIsNotNone(m)
        return m.groups()

    # ---- tuner protocol ---------------------------------------------------

    def test_ready_line_and_file(self):
        self.assertRegex(self.ready_line, r"^READY \d+ /dev/pts/\d+\n$")
        with open(self.ready) as f:
            self.assertEqual(f.read(), self.ready_line)
        self.assertEqual(self.first_link, self.ready_line.split()[2])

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

    def test_bad_commands_get_ng(self):
        for cmd in [b"\r", b"getstat\r", b"GETSTAT x\r", b"SETPOWER maybe\r",
                    b"REMOTE\r", b"REMOTE x\r", b"SETPOWER on \r"]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.ask(cmd), b"NG\r\nOK\r")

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

    # ---- behaviour modes --------------------------------------------------

    def test_behave_nul(self):
        self.ctl("behave nul")
        os.write(self.fd, b"SETPOWER off\rGETSTAT\r")
        want = b"".join(bytes((b, 0)) for b in b"OK\r" + OFF_REPLY)
        self.assertEqual(self.read(until=want), want)

    def test_reply_queue(self):
        # Queued replies answer the next commands in order; the commands
        # still take effect; then normal replies resume.
        self.ctl("reply 414243", "reply 0d0a")
        os.write(self.fd, b"SETPOWER off\rGETSTAT\rGETSTAT\r")
        want = b"ABC" + b"\r\n" + OFF_REPLY
        self.assertEqual(self.read(until=want), want)
        self.assertIn("power=off", self.ctl("state"))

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

    # ---- faults -----------------------------------------------------------

    def faults_met(self):
        return [e.split()[1] for e in self.ctl("faultlog").split("|")[1:]]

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

    def test_clock_is_the_monotonic_clock_of_the_fault_log(self):
        before = time.monotonic_ns() // 1000
        now = int(self.ctl("clock").split()[1])
        self.assertLessEqual(before, now)
        self.assertLessEqual(now, time.monotonic_ns() // 1000)

    # ---- control channel --------------------------------------------------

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


# Sends GETSTAT to every tuner of a `tunersim run` and prints, per tuner, the time the reply took
# (whole tenths of a second) and the reply, or "none" after 1.5 s of silence. In a wine prefix,
# the port COMn is the link dosdevices/comn.
ASK_EVERY_TUNER = r"""
import os, select, sys, time, tty
for i in range(1, int(sys.argv[1]) + 1):
    port = os.environ["TUNERSIM_PORT_%d" % i]
    if "WINEPREFIX" in os.environ:
        port = os.path.join(os.environ["WINEPREFIX"], "dosdevices", port.lower())
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    start, reply = time.monotonic(), b""
    os.write(fd, b"GETSTAT\r")
    while not reply.endswith(b"OK\r") and select.select([fd], [], [], 1.5)[0]:
        reply += os.read(fd, 1024)
    print(i, int((time.monotonic() - start) * 10), reply.hex() or "none", flush=True)
    os.close(fd)
"""


class RunTest(unittest.TestCase):
    """`tunersim run` on a device tree mocked by umockdev."""

    def run_sim(self, args, **kwargs):
        return subprocess.run([SIM, "run"] + args, capture_output=True, timeout=60, **kwargs)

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

    def test_unplug_leaves_the_mocked_tree_and_comes_back(self):
        # Tuner 1 is unplugged by its first command: the held tty reads nothing more, its node
        # and its sysfs entry go; 0.3 s later it is back on the same USB socket as the next free
        # tty, ttyUSB2. Tuner 2 puts noise before every reply.
        script = r"""
import os, select, time
def ask(dev):
    fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
    os.write(fd, b"GETSTAT\r")
    reply = b""
    while not reply.endswith(b"OK\r") and select.select([fd], [], [], 1.0)[0]:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            chunk = b""
        if not chunk:
            break
        reply += chunk
    os.close(fd)
    return reply
print(ask("/dev/ttyUSB0").hex() or "none")
print(os.path.exists("/dev/ttyUSB0"), os.path.exists("/sys/class/tty/ttyUSB0"))
time.sleep(0.6)
print(os.path.realpath("/sys/class/tty/ttyUSB2").split("/")[-4], ask("/dev/ttyUSB2").hex())
print(ask("/dev/ttyUSB1").hex())
"""
        with tempfile.TemporaryDirectory() as record:
            done = self.run_sim(["--tuners", "2", "--quiet", "--record", record,
                                 "--tuner", "1:fault=unplug", "--tuner", "2:faults=noise,seed=3",
                                 "--", sys.executable, "-c", script])
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.decode().splitlines()
            self.assertEqual(lines[:2], ["none", "False False"])
            socket_of_2, reply = lines[2].split()
            self.assertEqual(socket_of_2, "1-1:1.0")
            self.assertTrue(STATUS_RE.match(bytes.fromhex(reply)))
            noisy = bytes.fromhex(lines[3])
            self.assertTrue(noisy.startswith(b"\x1b#~\xa5noise\x7f!\r\n"), noisy)
            self.assertTrue(STATUS_RE.match(noisy[noisy.index(b"POWER"):]))
            with open(os.path.join(record, "tuner1.faults")) as f:
                self.assertEqual([line.split()[1] for line in f],
                                 ["unplug", "unplugged", "plugged", "normal"])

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

    def test_another_user_meets_a_real_machines_permissions(self):
        # The tree is readable by everyone; a tty opens for the dialout group, a root-only one
        # for root alone.
        probe = ("import os\n"
                 "print(sorted(os.listdir('/sys/class/tty')))\n"
                 "for dev in ('/dev/ttyUSB0', '/dev/ttyUSB1'):\n"
                 "    try:\n"
                 "        os.close(os.open(dev, os.O_RDWR | os.O_NOCTTY)); print(dev, 'opens')\n"
                 "    except OSError as e:\n"
                 "        print(dev, e.strerror)\n")
        if os.geteuid() != 0 or subprocess.call(["setpriv", "--reuid=nobody", "true"]) != 0:
            self.skipTest("needs root and setpriv to run a program as another user")
        for groups, want in [
            (["--clear-groups"], ["Permission denied", "Permission denied"]),
            (["--groups", "dialout"], ["opens", "Permission denied"]),
        ]:
            with self.subTest(groups=groups):
                done = self.run_sim(["--quiet", "--tuners", "2", "--tuner", "2:root-only", "--",
                                     "setpriv", "--reuid=nobody", "--regid=nogroup"] + groups +
                                    [sys.executable, "-c", probe], stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.decode().splitlines(),
                                 ["['ttyUSB0', 'ttyUSB1']", "/dev/ttyUSB0 " + want[0],
                                  "/dev/ttyUSB1 " + want[1]])

    def test_command_lines(self):
        sys.path.insert(0, HERE)
        import tunersim
        self.assertEqual(tunersim.command_lines(b"GETSTAT\r\0REMOTE 8\r\n\x95\\SET"),
                         ["GETSTAT", "REMOTE 8", "\\x95\\x5cSET (no CR at the end)"])
        self.assertEqual(tunersim.command_lines(b""), [])


class WineHostTest(unittest.TestCase):
    """`tunersim run --wine --host`: a program of this host runs with the prefix's environment.
    wine and wineserver are stand-ins that note their calls (real wine runs in the tunerctl
    end-to-end tests)."""

    def test_host_program_gets_the_prefix_and_its_ports(self):
        with tempfile.TemporaryDirectory() as d:
            tools, prefix, calls = (os.path.join(d, n) for n in ("bin", "prefix", "calls"))
            os.makedirs(tools)
            os.makedirs(os.path.join(prefix, "dosdevices"))
            for tool in ("wine", "wineserver"):
                with open(os.path.join(tools, tool), "w") as f:
                    f.write('#!/bin/sh\necho %s $1 $2 >>"%s"\n' % (tool, calls))
                os.chmod(os.path.join(tools, tool), 0o755)
            for marker in (".prepared", ".prepared-32"):  # a prefix made earlier
                open(os.path.join(prefix, marker), "w").close()
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            env.pop("WINEPREFIX", None)
            done = subprocess.run(
                [SIM, "run", "--wine", "--host", "--prefix", prefix, "--tuners", "2",
                 "--tuner", "2:off", "--", sys.executable, "-c",
                 ASK_EVERY_TUNER + "print(os.environ['WINEPREFIX'], "
                 "os.environ['TUNERSIM_PORT_2'])", "2"],
                capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.decode().splitlines()
            self.assertEqual(lines[2], "%s COM12" % prefix)
            self.assertTrue(STATUS_RE.match(bytes.fromhex(lines[0].split()[2])), lines[0])
            self.assertEqual(bytes.fromhex(lines[1].split()[2]), OFF_REPLY)
            self.assertEqual(done.stderr.decode().splitlines(),
                             ["tunersim: tuner 1 (COM11): GETSTAT",
                              "tunersim: tuner 2 (COM12): GETSTAT"])
            # wine only imported the registry entries; the program ran without it.
            with open(calls) as f:
                self.assertEqual(f.read().splitlines(),
                                 ["wine reg import", "wineserver -k", "wineserver -w"])
            self.assertEqual(os.listdir(os.path.join(prefix, "dosdevices")), [])


class WinePrefixTest(unittest.TestCase):
    """What tunersim keeps of its wine runs: the prefix's log holds the last run's messages
    only, its own wine commands run quiet whatever WINEDEBUG says, and `tunersim clean` removes
    the prefix. wine and wineserver are stand-ins that note their calls."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tools, self.cache, self.calls = (os.path.join(tmp.name, n)
                                              for n in ("bin", "cache", "calls"))
        os.makedirs(self.tools)
        for tool in ("wine", "wineserver"):
            with open(os.path.join(self.tools, tool), "w") as f:
                # Each call leaves a line in the prefix's log (its standard output).
                f.write('#!/bin/sh\necho "%s $1 WINEDEBUG=$WINEDEBUG" | tee -a "%s"\n'
                        % (tool, self.calls))
            os.chmod(os.path.join(self.tools, tool), 0o755)
        self.prefix = os.path.join(self.cache, "tunersim", "wineprefix")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        for marker in (".prepared", ".prepared-32"):  # a prefix made earlier
            open(os.path.join(self.prefix, marker), "w").close()
        self.env = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"],
                        XDG_CACHE_HOME=self.cache, WINEDEBUG="+server")
        self.env.pop("WINEPREFIX", None)

    def sim(self, args):
        return subprocess.run([SIM] + args, capture_output=True, timeout=60, env=self.env,
                              stdin=subprocess.DEVNULL)

    def test_the_log_keeps_the_last_run_and_the_server_stays_quiet(self):
        for n in range(3):
            done = self.sim(["run", "--wine", "--host", "--quiet", "--", "sh", "-c",
                             'echo "$WINEDEBUG"'])
            self.assertEqual((done.returncode, done.stdout), (0, b"+server\n"), done.stderr)
        with open(self.prefix + ".log") as f:
            self.assertEqual(f.read().splitlines(),
                             ["wine reg WINEDEBUG=-all", "wineserver -k WINEDEBUG=-all",
                              "wineserver -w WINEDEBUG=-all"])
        with open(self.calls) as f:
            self.assertEqual(len(f.read().splitlines()), 9)

    def test_clean_removes_the_prefix_and_says_how_much(self):
        with open(os.path.join(self.prefix, "big"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))  # not followed
        lock = open(self.prefix + ".run.lock", "w")
        fcntl.flock(lock, fcntl.LOCK_EX)  # a run is using it
        done = self.sim(["clean"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"a tunersim run is using %s" % self.prefix.encode(), done.stderr)
        self.assertTrue(os.path.isdir(self.prefix))
        lock.close()
        done = self.sim(["clean"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout.decode(),
                         r"\Atunersim clean: removed %s \(3\.\d MB\)\n\Z"
                         % re.escape(os.path.join(self.cache, "tunersim")))
        self.assertFalse(os.path.exists(os.path.join(self.cache, "tunersim")))
        self.assertTrue(os.path.isdir("/usr"))
        with open(self.calls) as f:
            self.assertIn("wineserver -k WINEDEBUG=-all", f.read())  # its server stopped first
        done = self.sim(["clean"])
        self.assertEqual((done.returncode, done.stdout.decode()),
                         (0, "tunersim clean: nothing to remove (%s does not exist)\n"
                          % os.path.join(self.cache, "tunersim")))


I686, X86_64 = 0x14C, 0x8664


def write_pe(path, machine, imports):
    """A Windows executable reduced to what says what it is: its machine and its import table,
    which names `imports`."""
    pe32 = machine == I686
    optional_size = (96 if pe32 else 112) + 16 * 8
    rva, raw = 0x1000, 0x200
    names_at = (len(imports) + 1) * 20
    descriptors, names = b"", b""
    for dll in imports:
        descriptors += struct.pack("<5I", 0, 0, 0, rva + names_at + len(names), rva)
        names += dll.encode() + b"\0"
    idata = descriptors + bytes(20) + names
    head = bytearray(raw)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x40)
    head[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH12xHH", head, 0x44, machine, 1, optional_size, 0x102)
    optional = 0x58
    struct.pack_into("<H", head, optional, 0x10B if pe32 else 0x20B)
    struct.pack_into("<II", head, optional + (96 if pe32 else 112) + 8, rva, len(idata))
    struct.pack_into("<8s4I", head, optional + optional_size, b".idata", len(idata), rva,
                     len(idata), raw)
    with open(path, "wb") as f:
        f.write(bytes(head) + idata)


class WineStartTest(unittest.TestCase):
    """`tunersim run --wine` of a program that cannot start: a DLL it needs missing or of the
    other machine says which file and why, with a shell's 127 or 126, and wine is not run. wine
    and wineserver are stand-ins that note their calls."""

    def test_a_program_that_cannot_start_says_which_file_and_why(self):
        with tempfile.TemporaryDirectory() as d:
            tools, prefix, app, calls = (os.path.join(d, n)
                                         for n in ("bin", "prefix", "app", "calls"))
            for folder in (tools, app, os.path.join(prefix, "dosdevices"),
                           os.path.join(prefix, "drive_c", "windows", "syswow64")):
                os.makedirs(folder)
            for tool in ("wine", "wineserver"):
                with open(os.path.join(tools, tool), "w") as f:
                    f.write('#!/bin/sh\necho %s $1 >>"%s"\n' % (tool, calls))
                os.chmod(os.path.join(tools, tool), 0o755)
            for marker in (".prepared", ".prepared-32"):
                open(os.path.join(prefix, marker), "w").close()
            write_pe(os.path.join(prefix, "drive_c", "windows", "syswow64", "kernel32.dll"),
                     I686, [])
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            recorder = os.path.join(app, "recorder.exe")
            write_pe(recorder, I686,
                     ["KERNEL32.dll", "varnel.dll", "api-ms-win-crt-runtime-l1-1-0.dll"])
            varnel = os.path.join(app, "VARNEL.DLL")
            kivactl = os.path.join(app, "kivactl.dll")
            for title, dlls, status, message in [
                ("the DLL is not beside it", [], 127,
                 "recorder.exe cannot start: varnel.dll, which recorder.exe needs, is missing"),
                ("the DLL is of the other machine", [(varnel, X86_64, [])], 126,
                 "recorder.exe cannot start: %s is an x86_64 DLL, the program i686" % varnel),
                ("a DLL the DLL needs is missing", [(varnel, I686, ["kivactl.dll"])], 127,
                 "kivactl.dll, which varnel.dll needs, is missing"),
                ("everything there", [(varnel, I686, ["kivactl.dll", "kernel32.dll"]),
                                      (kivactl, I686, [])], 0, ""),
            ]:
                with self.subTest(title):
                    for path in (varnel, kivactl):
                        if os.path.exists(path):
                            os.remove(path)
                    for path, machine, imports in dlls:
                        write_pe(path, machine, imports)
                    open(calls, "w").close()
                    done = subprocess.run(
                        [SIM, "run", "--wine", "--prefix", prefix, "--", recorder],
                        capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
                    lines = done.stderr.decode().splitlines()
                    self.assertEqual(done.returncode, status, done.stderr)
                    with open(calls) as f:
                        ran = "wine %s" % recorder in f.read().splitlines()
                    if status:
                        self.assertEqual(len(lines), 1, lines)
                        self.assertIn(message, lines[0])
                        self.assertFalse(ran)
                    else:
                        self.assertTrue(ran)


# The cases that skip where the capabilities they drop cannot be dropped.
CAN_SKIP = {"test_exclusive_keeps_others_out",
            "test_another_user_meets_a_real_machines_permissions"}
SKIPPED_EXIT_CODE = 77


def main():
    args = sys.argv[1:]
    suite = unittest.TestSuite()
    for case in unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]):
        for test in case:
            can_skip = test._testMethodName in CAN_SKIP
            if "--can-skip" in args and not can_skip or "--cannot-skip" in args and can_skip:
                continue
            suite.addTest(test)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    if not result.wasSuccessful():
        return 1
    return SKIPPED_EXIT_CODE if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())

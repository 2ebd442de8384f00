"""What the self-tests share: the simulator run from the sources, a simulator process per
test class with the helpers that drive it, and `tunersim run`."""

import errno
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tunersim.py")

STATUS_RE = re.compile(
    rb"POWER:on\r\nNETWORK:(DTT|BS)\r\nCHANNEL:(\d{3})\r\nPROGRAM:(.*)\r\n"
    rb"screen=1920x1080\r\nBitErrorRate=2\.0E-05 \((\d+)\)\r\nOK\r\Z",
    re.S)
OFF_REPLY = b"POWER:off\r\nOK\r"


class SimulatorCase(unittest.TestCase):
    """A simulator process for the class's tests, reset before each, its port opened."""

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

    def faults_met(self):
        return [e.split()[1] for e in self.ctl("faultlog").split("|")[1:]]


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


class RunCase(unittest.TestCase):
    """Runs `tunersim run` from the sources."""

    def run_sim(self, args, **kwargs):
        return subprocess.run([SIM, "run"] + args, capture_output=True, timeout=60, **kwargs)

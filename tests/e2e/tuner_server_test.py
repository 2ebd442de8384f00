#!/usr/bin/python3
"""tunerctl as a real tuner server's tuner command, on Linux: the DTV tuner server `mirakurun`
from the npm registry (pinned below), installed by this test into the build tree when missing,
runs `tunerctl --tuner N tune <channel> -- CAPTURE ...` for each stream, with two simulated tuners
of `tunersim run` behind it. CAPTURE is this script's stand-in for a capture program: it asks its
simulated tuner which button it shows and writes a transport stream of its own for that channel
(188-byte packets that name it and count up) to standard output until it is stopped, and records
its process id.

    tunersim.py run --tuners 2 -- tuner_server_test.py TUNERCTL WORK_DIR

Checked: a stream reaches its client byte for byte; the tuner serving it shows the channel asked
for, switched on if it was off; two streams at once on two tuners; a stream of higher priority
takes a busy tuner to another channel, and the capture it displaces ends; nothing of tunerctl or
the capture is left running once the streams and the server have stopped. And what a server's
log shows of a command that fails, which the server starts again at once while its client
waits: a tuner that never answers (tunerctl's notice of the wait, then its line when the server
ends it); a capture program that is missing (its line, and no command reaches a tuner); a
channel configured wrongly (its one line, without the usage). The two failing configurations
are tuners of their own, for BS and CS channels, so that one server runs every case.

The server's package declares node 10 to 14 only; on Debian's node (20) it installs with a
warning (npm's engine check only warns) and runs as it is. It is installed with
--ignore-scripts: its install scripts would set it up as a system service. It runs as user
nobody in group dialout (the group of the simulated ttys): as root it would raise its own
scheduling priority. It listens on a Unix socket in WORK_DIR only (no TCP port). Its services
database is written beforehand with one service per channel, so that it does not scan the
channels (running the tuner command) at start-up; its first programme-guide gathering comes a
minute after the start, when the cases are done. The server replaces only the first <channel>
of a tuner command, so the stand-in asks the tuner.
"""
import http.client
import json
import os
import pwd
import grp
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

SERVER_PACKAGE = "mirakurun@2.15.2"
PACKET = 188
MISSING_CAPTURE = "/nonexistent/recdvb"


def packet(channel, n):
    """Packet n of the stand-in's stream for `channel`: sync byte, PID 0x100 (no table the server
    parses), the continuity counter, then the channel and n as text, padded with 0xFF."""
    header = struct.pack(">BHB", 0x47, 0x0100, 0x10 | (n & 0x0F))
    text = ("channel %s packet %d " % (channel, n)).encode()
    return header + text + b"\xff" * (PACKET - len(header) - len(text))


def stream(channel, count):
    return b"".join(packet(channel, n) for n in range(count))


def capture(tuner, record):
    """The capture stand-in: tunerctl has become this process (same pid) once the tune was done."""
    import tunerctl_e2e
    state = tunerctl_e2e.Tuners().control(int(tuner), "state")
    channel = state.split(" button=")[1].split()[0]
    with open(os.path.join(record, "capture.%d" % os.getpid()), "w") as f:
        f.write(channel)
    out = sys.stdout.buffer
    deadline = time.monotonic() + 120  # stops by itself, whatever happens to the server
    n = 0
    try:
        while time.monotonic() < deadline:
            out.write(b"".join(packet(channel, n + i) for i in range(64)))
            out.flush()
            n += 64
            time.sleep(0.02)
    except BrokenPipeError:
        pass
    return 0


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        http.client.HTTPConnection.__init__(self, "localhost", timeout=60)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(60)
        self.sock.connect(self.path)


class Server:
    """The tuner server, its configuration in `work`, run as nobody:dialout."""

    def __init__(self, tunerctl, work, package):
        self.work = work
        self.socket = os.path.join(work, "server.sock")
        self.record = os.path.join(work, "record")
        os.makedirs(self.record, exist_ok=True)
        me = os.path.abspath(__file__)
        with open(os.path.join(work, "server.yml"), "w") as f:
            f.write("logLevel: 3\npath: %s\nport: ~\n" % self.socket)
        capture = "%s %s --capture %%d %s" % (sys.executable, me, self.record)
        with open(os.path.join(work, "tuners.yml"), "w") as f:
            for n in (1, 2):
                f.write("- name: tuner%d\n  types: [GR]\n  command: %s --tuner %d tune <channel> "
                        "-- %s\n" % (n, tunerctl, n, capture % n))
            # BS: a capture program that is not there; CS: a channel configured as its number.
            f.write("- name: missing-capture\n  types: [BS]\n  command: %s --tuner 1 tune "
                    "<channel> -- %s -\n" % (tunerctl, MISSING_CAPTURE))
            f.write("- name: wrong-channel\n  types: [CS]\n  command: %s --tuner 1 tune "
                    "<channel> -- %s\n" % (tunerctl, capture % 1))
        channels = [("GR", "1"), ("GR", "3"), ("GR", "5"), ("BS", "1"), ("CS", "011")]
        with open(os.path.join(work, "channels.yml"), "w") as f:
            for kind, channel in channels:
                f.write("- name: %s %s\n  type: %s\n  channel: \"%s\"\n"
                        % (kind, channel, kind, channel))
        with open(os.path.join(work, "services.json"), "w") as f:
            json.dump([{"serviceId": n + 1, "networkId": 0x7FE0, "name": "%s %s" % (kind, channel),
                        "type": 1, "channel": {"type": kind, "channel": channel}}
                       for n, (kind, channel) in enumerate(channels)], f)
        nobody = pwd.getpwnam("nobody").pw_uid
        for path in (work, self.record):
            os.chown(path, nobody, grp.getgrnam("dialout").gr_gid)
        env = dict(os.environ, SERVER_CONFIG_PATH=os.path.join(work, "server.yml"),
                   TUNERS_CONFIG_PATH=os.path.join(work, "tuners.yml"),
                   CHANNELS_CONFIG_PATH=os.path.join(work, "channels.yml"),
                   SERVICES_DB_PATH=os.path.join(work, "services.json"),
                   PROGRAMS_DB_PATH=os.path.join(work, "programs.json"), HOME=work)
        self.log = open(os.path.join(work, "server.log"), "wb")
        self.process = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=dialout", "--clear-groups", "node",
             os.path.join(package, "lib", "server.js")],
            cwd=package, env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)

    def get(self, path, headers=None):
        connection = UnixConnection(self.socket)
        connection.request("GET", path, headers=headers or {})
        return connection.getresponse()

    def tuners(self):
        return json.loads(self.get("/api/tuners").read())

    def log_lines(self):
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    def wait_until(self, what, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if condition():
                    return
            except (OSError, ValueError, http.client.HTTPException):
                pass
            time.sleep(0.2)
        raise AssertionError("the tuner server: %s (log: %s)" % (what, self.log.name))

    def wait_idle(self):
        """Until no tuner has a user or a command running (the server stops a tuner's command
        three seconds after its last user has gone)."""
        self.wait_until("tuners still in use", lambda: all(
            not t["users"] and not t.get("pid") and t["isAvailable"] for t in self.tuners()))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Request:
    """A stream asked for on a socket of its own, for as long as it stays open: the server's
    answer is not read (a failing command sends nothing)."""

    def __init__(self, server, kind, channel):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(server.socket)
        self.sock.sendall(("GET /api/channels/%s/%s/stream HTTP/1.1\r\nHost: localhost\r\n\r\n"
                           % (kind, channel)).encode())

    def close(self):
        self.sock.close()


class Stream:
    """One client's stream of a channel, read on a thread of its own."""

    def __init__(self, server, channel, priority):
        self.response = server.get("/api/channels/GR/%s/stream" % channel,
                                   {"X-Mirakurun-Priority": str(priority)})
        self.data = bytearray()
        self.ended = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            while True:
                chunk = self.response.read1(65536)
                if not chunk:
                    break
                self.data += chunk
        except (OSError, http.client.HTTPException):
            pass
        self.ended.set()

    def wait_for(self, size, seconds=30):
        deadline = time.monotonic() + seconds
        while len(self.data) < size and not self.ended.is_set() and time.monotonic() < deadline:
            time.sleep(0.05)
        return bytes(self.data[:size])

    def close(self):
        self.response.close()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def captures(server):
    """{pid: channel} of every capture stand-in started so far."""
    found = {}
    for name in os.listdir(server.record):
        if name.startswith("capture."):
            with open(os.path.join(server.record, name)) as f:
                found[int(name.split(".")[1])] = f.read()
    return found


def serving(tuners, channel):
    """The simulated tuners that show button `channel`, switched on."""
    return [n for n in (1, 2)
            if "power=on" in tuners.control(n, "state") and
            " button=%s " % channel in tuners.control(n, "state")]


def told(server, device, text):
    """The lines of the server's log that tunerctl wrote for tuner device `device` (numbered from
    0, in tuners.yml's order) and that hold `text`."""
    prefix = "TunerDevice#%d > " % device
    return [line.split(prefix, 1)[1] for line in server.log_lines()
            if prefix in line and text in line]


def failure_cases(server, tuners, c):
    """Commands that fail, as a server meets them: it starts the command again 0.1 s after it
    ends, for as long as the client waits."""
    # A tuner that never answers: the wait is told when it begins, and when the server ends the
    # command (3 s after its client has gone) tunerctl says so before it goes.
    tuners.reset()
    for n in (1, 2):
        tuners.control(n, "behave silent")
    request = Request(server, "GR", "5")
    try:
        server.wait_until("no notice of the wait", lambda: told(server, 0, "still waiting for"),
                          seconds=20)
    finally:
        request.close()
    server.wait_until("no line from the ended tunerctl", lambda: told(server, 0, "ended while"),
                      seconds=30)
    c.expect("a tuner that never answers: the wait and the end are in the server's log",
             told(server, 0, "tunerctl: tuner 1 (usb 1-1:1.0): still waiting for "
                             "VARNEL_SetPower...") and
             told(server, 0, "tunerctl: tuner 1 (usb 1-1:1.0): ended while waiting for "
                             "VARNEL_SetPower, after ") and
             told(server, 0, " s (SIGTERM)"), server.log_lines()[-20:])
    server.wait_idle()

    # Commands that fail at once, started again and again while the client waits: each start
    # costs its one line (not the usage), and no command reaches a tuner.
    tuners.reset()
    for title, kind, channel, device, line, status in [
        ("a missing capture program", "BS", "1", 2,
         "tunerctl: tuner 1 (usb 1-1:1.0): %s cannot be found: No such file or directory; "
         "nothing sent to the tuner" % MISSING_CAPTURE, 127),
        ("a channel configured wrongly", "CS", "011", 3,
         "tunerctl: tune takes the remote-control button 1..12, not a channel number ('011'); "
         "tunerctl name shows the channel number on air", 125),
    ]:
        request = Request(server, kind, channel)
        try:
            server.wait_until("%s: not started three times" % title,
                              lambda: len(told(server, device, "")) >= 3, seconds=30)
        finally:
            request.close()
        server.wait_idle()
        c.expect("%s: its one line at each start" % title,
                 set(told(server, device, "")) == {line}, set(told(server, device, "")))
        c.expect("%s: the server sees exit status %d" % (title, status),
                 any("TunerDevice#%d process has closed with exit code=%d " % (device, status)
                     in logged for logged in server.log_lines()))
        c.expect("%s: no command reached a tuner" % title,
                 tuners.received(1) + tuners.received(2) == b"",
                 repr((tuners.received(1), tuners.received(2))))


def run_cases(server, tuners, c):
    server.wait_until("not serving", lambda: server.tuners() is not None)
    tuners.reset()
    for n in (1, 2):
        tuners.control(n, "set power off")
    size = PACKET * 2000

    one = Stream(server, "5", 0)
    got = one.wait_for(size)
    c.expect("a stream reaches its client byte for byte", got == stream("5", 2000),
             "%d bytes, first %r" % (len(got), got[:40]))
    c.expect("the tuner serving it was switched on and shows the channel asked for",
             len(serving(tuners, "5")) == 1,
             [tuners.control(n, "state") for n in (1, 2)])
    one.close()
    server.wait_idle()

    first, second = Stream(server, "1", 0), Stream(server, "3", 0)
    got = (first.wait_for(size), second.wait_for(size))
    c.expect("two streams at once, each byte for byte",
             got == (stream("1", 2000), stream("3", 2000)), [len(g) for g in got])
    c.expect("two streams at once on two tuners",
             sorted(serving(tuners, "1") + serving(tuners, "3")) == [1, 2],
             [tuners.control(n, "state") for n in (1, 2)])

    # Both tuners busy: a stream of higher priority takes one of them to its channel.
    before = captures(server)
    urgent = Stream(server, "5", 2)
    got = urgent.wait_for(size)
    c.expect("a stream of higher priority gets its channel byte for byte",
             got == stream("5", 2000), "%d bytes, first %r" % (len(got), got[:40]))
    c.expect("the tuner it took shows its channel", len(serving(tuners, "5")) == 1,
             [tuners.control(n, "state") for n in (1, 2)])
    server.wait_until("no capture displaced", lambda: any(
        not alive(pid) for pid, channel in before.items() if channel in ("1", "3")))
    displaced = [pid for pid, channel in before.items() if channel in ("1", "3") and
                 not alive(pid)]
    c.expect("the displaced stream's capture has ended", len(displaced) == 1, displaced)
    for s in (first, second, urgent):
        s.close()
    server.wait_idle()
    failure_cases(server, tuners, c)


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    if len(sys.argv) == 4 and sys.argv[1] == "--capture":
        return capture(sys.argv[2], sys.argv[3])
    tunerctl, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    import tunerctl_e2e
    tuners = tunerctl_e2e.Tuners()
    if shutil.which("npm") is None or shutil.which("node") is None:
        print("skipped: no node and npm (scripts/install-deps.sh installs them)")
        return 77
    install = os.path.join(work, "server-package")
    package = os.path.join(install, "node_modules", "mirakurun")
    if not os.path.exists(os.path.join(package, "lib", "server.js")):
        subprocess.check_call(["npm", "install", "--prefix", install, "--no-audit", "--no-fund",
                               "--ignore-scripts", "--loglevel=error", SERVER_PACKAGE],
                              stdin=subprocess.DEVNULL)
    run = os.path.join(work, "run")
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    c = tunerctl_e2e.Checks()
    server = Server(tunerctl, run, package)
    try:
        run_cases(server, tuners, c)
    except AssertionError as e:
        c.expect("the run went through", False, str(e))
    finally:
        server.stop()
    left = [pid for pid in captures(server) if alive(pid)]
    c.expect("nothing of tunerctl or the capture left running once the server has stopped",
             not left and captures(server), "%s of %s" % (left, captures(server)))
    if c.failed:
        print(open(os.path.join(run, "server.log"), errors="replace").read()[-4000:])
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())

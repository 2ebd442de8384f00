#!/usr/bin/env python3
"""Simulated serial TV tuner on a Linux pseudo-terminal.

The host program talks to the slave side of a pty (usually through a wine
COM-port symlink); a TCP control channel on 127.0.0.1 lets tests inspect
and steer the tuner.  Standard library only, but for "tunersim run" on Linux, which needs
umockdev and its GObject bindings.

    tunersim.py --link ~/.wine/dosdevices/com5 --control-port 0 \
                [--ready-file F] [--record F]

Prints "READY <port> <slave-path>" on stdout once it is serving.  --record
appends every byte received from the host to a file, as it arrives, so that
a test can read what the tuner was sent after the simulator has gone.

A test driver can also serve the master side of a pseudo-terminal it already
holds (a device node mocked by umockdev, say) in its own process:

    sim = Simulator(None, 0, None, master_fd=fd); sim.start(); ...; sim.close()

Reads on such a master fail with EIO until the host opens its side; they are
retried.  "hangup" and "vanish" then close that master for good.

    tunersim run [--tuners N] [--tuner I:SETTINGS]... [--record DIR] [--wine] [-- PROGRAM ARGS...]

runs a program with N simulated tuners attached where its library looks for them: on Linux
/dev/ttyUSB0... of a USB device tree mocked by umockdev, with --wine COM11... of a wine prefix
listed by the driver's registry key.  See "tunersim run --help" and tunersim(1).
"""

import argparse
import collections
import copy
import gc
import grp
import importlib.util
import itertools
import errno
import fcntl
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

CR = b"\r"
OK = b"OK\r"
NG_REPLY = b"NG\r\nOK\r"

# Key codes accepted by REMOTE.
KEY_BUTTON_FIRST = 8      # 8..19 = button 1..12
KEY_BUTTON_LAST = 19
KEY_CH_UP = 23
KEY_CH_DOWN = 26
KEY_NET_DTT = 5
KEY_NET_BS = 2

BUTTONS = 12


def _table(entries):
    return [(ch, name.encode("cp932")) for ch, name in entries]


# (channel, programme name) per button, one table per network.
# DTT button 1 deliberately holds double-byte characters whose second byte
# is 0x5C (表 = 95 5C, ソ = 83 5C) to catch hosts that treat it as '\'.
DEFAULT_CHANNELS = {
    "DTT": _table([
        ("011", "表彰式ソング特集"),
        ("021", "ニュース7"),
        ("031", "きょうの料理"),
        ("041", "天気予報"),
        ("051", "ドラマ「海の街」"),
        ("061", "朝の情報ワイド"),
        ("071", "サッカー中継"),
        ("081", "アニメ劇場"),
        ("091", "映画の時間"),
        ("101", "歌謡ショー"),
        ("111", "旅番組 ふるさと紀行"),
        ("121", "深夜のニュース"),
    ]),
    "BS": _table([
        ("101", "BSニュース"),
        ("103", "世界の車窓"),
        ("141", "BS時代劇"),
        ("151", "ドキュメント 地球"),
        ("161", "ゴルフ中継"),
        ("171", "韓流ドラマ"),
        ("181", "BS映画劇場"),
        ("191", "大相撲中継"),
        ("193", "音楽ライブ"),
        ("200", "ショッピング"),
        ("211", "囲碁・将棋"),
        ("222", "BS能楽堂"),
    ]),
}

DEFAULT_BER = 12

# Faults a tuner's reply can meet, one drawn per command from the tuner's table (see
# Simulator.draw_fault): the reply as it is; line noise before it; the reply in pieces with
# pauses; a NUL after every byte; the status without its programme line; no reply to this one
# command; the reply after the host's 35-second exchange has given up; the tuner switched off
# just before the command; the tuner unplugged as the command arrives and plugged in again.
FAULTS = ("normal", "noise", "split", "nul", "noprogram", "mute", "late", "off", "unplug")
NOISE = b"\x1b#~\xa5noise\x7f!\r\n"
SPLIT_PIECE, SPLIT_PAUSE_MS = 7, 60
LATE_MS = 36000
UNPLUG_MS = 300

SPEEDS = {
    getattr(termios, "B%d" % b): b
    for b in (0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400,
              4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800,
              500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000,
              2500000, 3000000, 3500000, 4000000)
    if hasattr(termios, "B%d" % b)
}
CRTSCTS = getattr(termios, "CRTSCTS", 0x80000000)
TIOCEXCL = getattr(termios, "TIOCEXCL", 0x540C)
TIOCNXCL = getattr(termios, "TIOCNXCL", 0x540D)
CSIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


def now_us():
    """Microseconds of the system-wide monotonic clock, the same in every simulator."""
    return time.monotonic_ns() // 1000


class Tuner:
    """Tuner state plus the logic that turns a command into a reply."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.power = True
        self.network = "DTT"
        self.buttons = {"DTT": 1, "BS": 1}   # last button per network
        self.ber = DEFAULT_BER
        self.channels = copy.deepcopy(DEFAULT_CHANNELS)

    @property
    def button(self):
        return self.buttons[self.network]

    def current(self):
        return self.channels[self.network][self.button - 1]

    def set_button(self, n):
        self.buttons[self.network] = n

    def set_program(self, name):
        ch, _ = self.current()
        self.channels[self.network][self.button - 1] = (ch, name)

    def state_line(self):
        return "power=%s network=%s button=%d channel=%s ber=%d" % (
            "on" if self.power else "off", self.network, self.button,
            self.current()[0], self.ber)

    def status(self):
        if not self.power:
            return b"POWER:off\r\n" + OK
        ch, name = self.current()
        return (b"POWER:on\r\n"
                b"NETWORK:" + self.network.encode() + b"\r\n"
                b"CHANNEL:" + ch.encode() + b"\r\n"
                b"PROGRAM:" + name + b"\r\n"
                b"screen=1920x1080\r\n"
                b"BitErrorRate=2.0E-05 (" + str(self.ber).encode() + b")\r\n"
                + OK)

    def press(self, key):
        # Keys act whatever the power state; unknown keys are accepted and
        # do nothing.
        if KEY_BUTTON_FIRST <= key <= KEY_BUTTON_LAST:
            self.set_button(key - KEY_BUTTON_FIRST + 1)
        elif key == KEY_CH_UP:
            self.set_button(self.button % BUTTONS + 1)
        elif key == KEY_CH_DOWN:
            self.set_button((self.button - 2) % BUTTONS + 1)
        elif key == KEY_NET_DTT:
            self.network = "DTT"
        elif key == KEY_NET_BS:
            self.network = "BS"

    def handle(self, line):
        """Apply one command (without CR) and return the normal reply."""
        words = line.split(b" ")
        if line == b"GETSTAT":
            return self.status()
        if len(words) == 2 and words[0] == b"SETPOWER" \
                and words[1] in (b"on", b"off"):
            self.power = words[1] == b"on"
            return OK
        if len(words) == 2 and words[0] == b"REMOTE" and words[1].isdigit():
            self.press(int(words[1]))
            return OK
        return NG_REPLY


class Simulator:
    def __init__(self, link, control_port, ready_file, record=None, master_fd=None):
        self.link = link
        self.given_master = master_fd
        self.record = open(record, "ab", buffering=0) if record else None
        self.ready_file = ready_file
        self.lock = threading.RLock()
        self.stop = threading.Event()
        self.tuner = Tuner()
        self.received = bytearray()
        self.ncommands = 0
        self.exchanges = []        # (first byte in, last reply write began), microseconds
        self.line_start = None
        self.write_began = None
        self.replies = collections.deque()
        self.mode = ("normal",)
        self.master = self.slave = -1
        self.slave_path = None
        self.generation = 0
        self.reset_faults()
        self.plug = None           # unplugs from and plugs back into a mocked tree (run_linux)
        self.faults_file = open(os.path.splitext(record)[0] + ".faults", "a", buffering=1) \
            if record else None
        self.open_pty()

        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", control_port))
        self.server.listen(8)
        self.server.settimeout(0.2)
        self.port = self.server.getsockname()[1]

    # ---- pty --------------------------------------------------------------

    def open_pty(self):
        if self.given_master is not None:
            # Served once: the line's settings are the host's, read through the master.
            master, self.given_master = self.given_master, -1
            if master < 0:
                return
            fl = fcntl.fcntl(master, fcntl.F_GETFL)
            fcntl.fcntl(master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
            self.master, self.slave = master, -1
            self.generation += 1
            self.slave_path = self.link
            return
        master, slave = os.openpty()
        tty.setraw(slave)
        # Non-blocking master so a host that never reads can't wedge us.
        fl = fcntl.fcntl(master, fcntl.F_GETFL)
        fcntl.fcntl(master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.master, self.slave = master, slave
        self.generation += 1   # fd numbers get reused, so count ptys
        self.slave_path = os.ttyname(slave)
        if self.link:
            tmp = "%s.tmp%d" % (self.link, os.getpid())
            if os.path.lexists(tmp):
                os.unlink(tmp)
            os.symlink(self.slave_path, tmp)
            os.replace(tmp, self.link)

    def vanish(self):
        """The port goes away: the link and the pty are removed until "appear"."""
        with self.lock:
            if self.link and self.given_master is None and os.path.lexists(self.link):
                os.unlink(self.link)
            self.close_pty()
        self.partial = bytearray()

    def appear(self):
        with self.lock:
            if self.master < 0:
                self.open_pty()
                self.mode = ("normal",)

    def close_pty(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def hang_up(self):
        # Give the host a moment to pick up what was already written: the
        # kernel flushes the slave's input queue when the master goes away.
        deadline = time.monotonic() + 1.0
        self.stop.wait(0.05)
        while time.monotonic() < deadline and self.slave_pending() > 0:
            self.stop.wait(0.02)
        if self.given_master is not None:   # a served master: it goes for good
            with self.lock:
                self.close_pty()
            self.partial = bytearray()
            return
        # Open the new pty and repoint the link before dropping the old one,
        # so a host that retries as soon as it sees the hang-up finds it.
        with self.lock:
            old = (self.master, self.slave)
            self.open_pty()
            for fd in old:
                os.close(fd)
            self.mode = ("normal",)
        self.partial = bytearray()

    def slave_pending(self):
        if self.slave < 0:
            return 0
        try:
            buf = fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0")
            return struct.unpack("i", buf)[0]
        except OSError:
            return 0

    def write_all(self, data):
        """Write to the master, giving up after 2 s without progress."""
        # The host cannot have the bytes before they are written: an exchange ends, at the
        # earliest, when its last write began (taken here, not after a write that a busy machine
        # may finish late, so that a serialised host never seems to overlap its exchanges).
        self.write_began = now_us()
        while data:
            try:
                n = os.write(self.master, data)
                data = data[n:]
            except BlockingIOError:
                r, w, _ = select.select([], [self.master], [], 2.0)
                if not w:
                    return
            except OSError:
                return

    def send(self, reply, mode):
        kind = mode[0]
        if kind == "silent":
            return
        if kind == "delay":
            self.stop.wait(mode[1] / 1000.0)
            self.write_all(reply)
        elif kind == "nul":
            self.write_all(b"".join(bytes((b, 0)) for b in reply))
        elif kind == "split":
            size, pause = mode[1], mode[2] / 1000.0
            for i in range(0, len(reply), size):
                if i:
                    self.stop.wait(pause)
                self.write_all(reply[i:i + size])
        elif kind == "hangup":
            self.write_all(reply[:mode[1]])
            self.hang_up()
        else:
            self.write_all(reply)

    def command(self, line):
        # State changes happen in every mode; a queued reply only replaces
        # the bytes sent back, and stays queued while silent.
        with self.lock:
            self.ncommands += 1
            fault = self.draw_fault()
            if fault == "off":
                self.tuner.power = False
            reply = self.tuner.handle(line)
            if fault == "noprogram":
                reply = b"".join(part for part in reply.splitlines(True)
                                 if not part.startswith(b"PROGRAM:"))
            mode = self.mode
            if self.replies and mode[0] != "silent":
                reply = self.replies.popleft()
            self.log_fault(self.line_start or now_us(), fault, line)
        self.write_began = None
        self.send_with_fault(reply, mode, fault)
        with self.lock:
            end = self.write_began if self.write_began is not None else now_us()
            start, self.line_start = self.line_start, None
            self.exchanges.append((end if start is None else start, end))

    # ---- faults -----------------------------------------------------------

    def reset_faults(self):
        self.fault_table = [("normal", 1)]
        self.fault_seed = 0
        self.rng = random.Random(0)
        self.next_faults = collections.deque()
        self.fault_log = []

    def draw_fault(self):
        """The fault this command meets: the next one asked for by "fault", else one drawn from
        the table with the tuner's own generator, so that a seed gives the same sequence."""
        if self.next_faults:
            return self.next_faults.popleft()
        if len(self.fault_table) == 1:
            return self.fault_table[0][0]
        kinds, weights = zip(*self.fault_table)
        return self.rng.choices(kinds, weights)[0]

    def log_fault(self, when, fault, line):
        """One line per command and per unplug or plug: the time its first byte came
        (microseconds, monotonic), the fault, the tuner's state after it (power, network,
        button, channel number, programme name in hexadecimal, bit-error figure) and the
        command."""
        t = self.tuner
        ch, name = t.current()
        entry = "%d %s %d %s %d %s %s %d %s" % (
            when, fault, 1 if t.power else 0, t.network, t.button, ch, name.hex() or "-", t.ber,
            line.decode("latin-1").replace(" ", "_") if line is not None else "-")
        self.fault_log.append(entry)
        if self.faults_file:
            self.faults_file.write(entry + "\n")

    def send_with_fault(self, reply, mode, fault):
        """Sends the reply as the fault says; a behaviour other than normal ("behave") takes
        precedence over the fault's way of sending."""
        if fault == "unplug":
            self.unplug_for(UNPLUG_MS)
            return
        if mode[0] == "normal":
            mode = {"split": ("split", SPLIT_PIECE, SPLIT_PAUSE_MS), "nul": ("nul",),
                    "mute": ("silent",), "late": ("delay", LATE_MS)}.get(fault, mode)
        if fault == "noise":
            reply = NOISE + reply
        self.send(reply, mode)

    def unplug_for(self, ms):
        """The tuner leaves (its line drops, its port goes) and comes back after `ms`."""
        with self.lock:
            if self.plug:
                self.plug.unplug(self)
            else:
                self.vanish()
            self.log_fault(now_us(), "unplugged", None)
        self.stop.wait(ms / 1000.0)
        with self.lock:
            if self.plug:
                self.plug.plug_in(self)
            else:
                self.appear()
            self.log_fault(now_us(), "plugged", None)

    def control_faults(self, args):
        table = []
        for item in args:
            kind, _, weight = item.partition(":")
            if kind not in FAULTS or not (weight or "1").isdigit():
                return "error bad fault: %s" % item
            table.append((kind, int(weight or "1")))
        if not args:
            return "ok " + " ".join("%s:%d" % kw for kw in self.fault_table)
        if sum(w for _, w in table) == 0:
            return "error the faults' weights add up to 0"
        self.fault_table = table
        return "ok"

    def serve_pty(self):
        self.partial = bytearray()
        while not self.stop.is_set():
            with self.lock:
                master = self.master
            if master < 0:             # vanished
                self.stop.wait(0.05)
                continue
            try:
                r, _, _ = select.select([master], [], [], 0.2)
            except (OSError, ValueError):
                continue               # closed under us by a hang-up or vanish
            if not r:
                continue
            with self.lock:
                if self.master != master:
                    continue
                try:
                    data = os.read(master, 4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError as e:
                    if e.errno == errno.EIO:   # no slave open; can't happen
                        time.sleep(0.05)       # while we hold one, but be safe
                        continue
                    raise
                self.received += data
                arrived = now_us()
                if self.record:
                    self.record.write(data)
            generation = self.generation
            for b in data:
                if b == 0x0D:
                    line, self.partial = bytes(self.partial), bytearray()
                    self.command(line)
                    if self.generation != generation:
                        break      # hung up: the rest belonged to the old line
                elif b not in (0x00, 0x0A):
                    if self.line_start is None:
                        self.line_start = arrived
                    self.partial.append(b)

    # ---- control channel --------------------------------------------------

    def serve_control(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.control_client, args=(conn,),
                             daemon=True).start()

    def control_client(self, conn):
        with conn, conn.makefile("rwb") as f:
            for raw in f:
                line = raw.decode("ascii", "replace").strip()
                if not line:
                    continue
                try:
                    answer = self.control(line.split())
                except (ValueError, IndexError) as e:
                    answer = "error bad argument: %s" % e
                f.write(answer.encode() + b"\n")
                f.flush()
                if self.stop.is_set():
                    return

    def control(self, words):
        cmd, args = words[0], words[1:]
        with self.lock:
            t = self.tuner
            if cmd == "reset":
                t.reset()
                self.mode = ("normal",)
                self.received = bytearray()
                self.ncommands = 0
                self.exchanges = []
                self.replies.clear()
                self.reset_faults()
                if self.slave >= 0:
                    fcntl.ioctl(self.slave, TIOCNXCL)
                    termios.tcflow(self.slave, termios.TCOON)
            elif cmd == "clear":
                self.received = bytearray()
                self.ncommands = 0
                self.exchanges = []
            elif cmd == "received":
                return "ok " + self.received.hex()
            elif cmd == "commands":
                return "ok %d" % self.ncommands
            elif cmd == "state":
                return "ok " + t.state_line()
            elif cmd == "set":
                return self.control_set(args)
            elif cmd == "termios" and args == ["clear"]:
                self.clear_line_settings()
            elif cmd == "termios":
                return "ok " + self.line_settings()
            elif cmd == "send" and args:
                return self.send_now(bytes.fromhex(args[0]))
            elif cmd == "flow" and args and args[0] in ("on", "off") and self.slave >= 0:
                # Output from the host held back ("off") as a tuner that keeps CTS low would,
                # or let go again.
                termios.tcflow(self.slave, termios.TCOON if args[0] == "on" else termios.TCOOFF)
            elif cmd == "behave":
                return self.control_behave(args)
            elif cmd == "reply":
                self.replies.append(bytes.fromhex(args[0]) if args else b"")
            elif cmd == "exchanges":
                return "ok" + "".join(" %d,%d" % e for e in self.exchanges)
            elif cmd == "exclusive" and args and args[0] in ("on", "off"):
                # Holds the port exclusively (TIOCEXCL): nobody else can open it, bar a
                # process with CAP_SYS_ADMIN.
                fcntl.ioctl(self.slave, TIOCEXCL if args[0] == "on" else TIOCNXCL)
            elif cmd == "vanish":
                self.vanish()
            elif cmd == "appear":
                self.appear()
            elif cmd == "faults":
                return self.control_faults(args)
            elif cmd == "fault" and len(args) == 1 and args[0] in FAULTS:
                self.next_faults.append(args[0])
            elif cmd == "seed" and len(args) == 1 and args[0].isdigit():
                self.fault_seed = int(args[0])
                self.rng = random.Random(self.fault_seed)
            elif cmd == "clock":
                # The faults' clock, for a host whose own clock is another (one under wine).
                return "ok %d" % now_us()
            elif cmd == "faultlog":
                start = int(args[0]) if args else 0
                return "ok" + "".join("|" + e for e in self.fault_log[start:])
            elif cmd == "quit":
                self.stop.set()
            else:
                return "error unknown command %s" % cmd
        return "ok"

    def control_set(self, args):
        t = self.tuner
        what, value = args[0], args[1] if len(args) > 1 else ""
        if what == "power" and value in ("on", "off"):
            t.power = value == "on"
        elif what == "ber" and value.isdigit():
            t.ber = int(value)
        elif what == "program":
            t.set_program(bytes.fromhex(value))
        elif what == "network" and value in t.channels:
            t.network = value
        elif what == "button" and value.isdigit() \
                and 1 <= int(value) <= BUTTONS:
            t.set_button(int(value))
        else:
            return "error bad set: %s" % " ".join(args)
        return "ok"

    def control_behave(self, args):
        kind, nums = args[0], [int(a) for a in args[1:]]
        want = {"normal": 0, "silent": 0, "nul": 0, "delay": 1,
                "split": 2, "hangup": 1}
        if kind not in want or len(nums) != want[kind] \
                or any(n < 0 for n in nums) or (kind == "split" and nums[0] < 1):
            return "error bad behave: %s" % " ".join(args)
        self.mode = (kind,) + tuple(nums)
        return "ok"

    def clear_line_settings(self):
        """Puts settings on the line that the host must change: 9600 baud, two stop bits, no
        hardware handshaking (a pseudo-terminal keeps 8 bits and no parity whatever it is told)."""
        fd = self.slave if self.slave >= 0 else self.master
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        cflag &= ~CRTSCTS
        cflag |= termios.CSTOPB
        termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, termios.B9600,
                                                termios.B9600, cc])

    def send_now(self, data):
        """Bytes the tuner puts on the line unasked (a late reply, noise). When the simulator
        holds the host's side, it waits until they are queued there, for a host that opens the
        line later; a host reading at the time takes them at once (then it waits 1 s)."""
        self.write_all(data)
        deadline = time.monotonic() + 1.0
        while self.slave >= 0 and self.slave_pending() < len(data) \
                and time.monotonic() < deadline:
            time.sleep(0.01)
        return "ok"

    def line_settings(self):
        # Through the master when only that side is held: it reads the slave's settings.
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = \
            termios.tcgetattr(self.slave if self.slave >= 0 else self.master)
        if not cflag & termios.PARENB:
            parity = "none"
        elif cflag & termios.PARODD:
            parity = "odd"
        else:
            parity = "even"
        return "speed=%d csize=%d parity=%s stopbits=%d crtscts=%d" % (
            SPEEDS.get(ospeed, 0), CSIZES[cflag & termios.CSIZE], parity,
            2 if cflag & termios.CSTOPB else 1, 1 if cflag & CRTSCTS else 0)

    # ---- run --------------------------------------------------------------

    def announce(self):
        line = "READY %d %s\n" % (self.port, self.slave_path)
        if self.ready_file:
            tmp = self.ready_file + ".tmp"
            with open(tmp, "w") as f:
                f.write(line)
            os.replace(tmp, self.ready_file)
        sys.stdout.write(line)
        sys.stdout.flush()

    def start(self):
        """Serves the pty and the control channel on threads of this process."""
        self.threads = [threading.Thread(target=self.serve_pty, daemon=True),
                        threading.Thread(target=self.serve_control, daemon=True)]
        for th in self.threads:
            th.start()

    def close(self):
        """Stops serving and lets go of the pty and the control port."""
        self.stop.set()
        for th in self.threads:
            th.join(2.0)
        self.server.close()
        with self.lock:
            self.close_pty()

    def run(self):
        self.start()
        self.announce()
        while not self.stop.wait(0.2):
            pass
        with self.lock:
            if self.link and os.path.islink(self.link) \
                    and os.readlink(self.link) == self.slave_path:
                os.unlink(self.link)
        self.close()


# ---- tunersim run ---------------------------------------------------------------------------

RUN_USAGE = "tunersim run [OPTIONS] [-- PROGRAM [ARGS...]]"
RUN_HELP = """\
Runs PROGRAM with its arguments while simulated serial tuners are attached where its tuner
library looks for them; its standard streams are its own and its exit status is tunersim's.
Without "-- PROGRAM" it opens your $SHELL with the tuners attached, to try tunerctl by hand;
leaving the shell ends the run.

  Linux (the default): a USB device tree mocked with umockdev holds the tuners as /dev/ttyUSB0,
  /dev/ttyUSB1, ... (vendor fedc, product ba98, one USB socket each, in order). A program linked
  with libvarnel.so.1, a script loading it through ctypes, tunerctl and varnelprobe find them
  unchanged. The program and its children run with umockdev's preload library (LD_PRELOAD)
  and see the mocked /sys and /dev; needs umockdev, python3-gi and gir1.2-umockdev-1.0. As on
  a real machine, the tree is readable by every user and each tty belongs to root and the group
  dialout, mode 0660: a program run as another user (runuser, setpriv) meets what it would meet
  there.

  --wine: PROGRAM is a Windows program, run under wine (i686 programs need 32-bit wine,
  wine32:i386), in a wine prefix of tunersim's own that is made on first use and kept
  ($XDG_CACHE_HOME/tunersim/wineprefix, or --prefix DIR). Tuner i is the port COM(10+i), listed
  by the serial driver's registry key; --no-driver leaves that key out. One run at a time uses a
  prefix, and its wine server is stopped when the run ends; the prefix takes about 1.3 GB, and
  "tunersim clean" removes it. A program that cannot start (a DLL it needs missing or of the
  other machine) is named with the file, without running wine. --wine --host runs PROGRAM on this
  host instead, with the prefix's WINEPREFIX: a script that starts Windows programs itself
  ("wine PROGRAM.exe"), such as a test driver.

When the program ends, tunersim writes on standard error what each tuner received, one line per
command ("tunersim: tuner 1 (/dev/ttyUSB0): GETSTAT"); --quiet leaves that out. --record DIR
also keeps it in DIR/commands.txt, and every byte tuner i received, as it came, in
DIR/tuner<i>.received, and in DIR/tuner<i>.faults one line per command: the time its first
byte came (microseconds of the monotonic clock), the fault it met, the tuner's state after it
(power 1|0, network, button, channel number, programme name in hexadecimal, bit-error figure)
and the command, its blanks written as _; an unplug and the plug that ends it add a line each.

Each tuner starts switched on, locked, on the terrestrial network at channel 1 (programme
"表彰式ソング特集", channel number 011). --tuner I:SETTINGS changes tuner I (1..N); SETTINGS is a
comma-separated list of:
  name=TEXT      the programme on air at the tuner's channel (sent in code page 932)
  channel=N      the remote button the tuner is on, 1..12
  network=dtt|bs the network it receives
  off            switched off
  unlocked       the signal is not locked (a bit-error figure of 5000)
  ber=N          the bit-error figure it reports (below 1000 is locked)
  delay=MS       each reply waits MS milliseconds
  silent         never answers
  root-only      its tty may be opened by root only (owner root, mode 0600; Linux only)
  faults=KIND:WEIGHT/...  each command meets a fault drawn from this table (weights are
                 relative; "faults=noise" gives every command that fault), one of:
                   normal     the reply as it is
                   noise      line noise before the reply
                   split      the reply in pieces of 7 bytes, 60 ms apart
                   nul        a NUL after every byte
                   noprogram  the status without its programme line
                   mute       no reply to this command
                   late       the reply 36 s later, after the host's exchange has given up
                   off        the tuner switched off just before the command
                   unplug     the tuner unplugged as the command comes, plugged in 0.3 s later
                              (on Linux it leaves the mocked tree and comes back with the next
                              free /dev/ttyUSB name, as a tty still held by a program does)
  seed=N         seeds the tuner's draws (default 0): the same seed, the same faults in turn
  fault=KIND     the tuner's first command meets KIND, whatever the table says
for example: --tuner '2:network=bs,channel=5,name=Evening news,delay=200'
             --tuner '1:faults=normal:90/split:5/unplug:5,seed=7'

The program finds, for tuner i, its port in TUNERSIM_PORT_i and in TUNERSIM_CONTROL_i the TCP
port on 127.0.0.1 of the simulator's control channel, to steer it during the run (tunersim(1)).
tunersim exits with the program's status (128+N when signal N ended it), 2 when the run cannot
start, 126 or 127 when the program cannot be run.
"""

LINUX_PCI = "/devices/pci0000:00/0000:00:14.0"
UNLOCKED_BER = 5000
FIRST_COM = 11
MAX_TUNERS = 16


def usb_tty(tty, minor, vendor="fedc", product="ba98", bus=1, ports="2", interface=0):
    """The umockdev description of a tty below a USB device: device, interface, usb-serial port,
    tty, and the parents down to the PCI controller."""
    device = "%s/usb%d/%d-%s" % (LINUX_PCI, bus, bus, ports)
    intf = "%s/%d-%s:1.%d" % (device, bus, ports, interface)
    return [
        "P: /devices/pci0000:00\nE: SUBSYSTEM=pci\n",
        "P: %s\nE: SUBSYSTEM=pci\n" % LINUX_PCI,
        "P: %s/usb%d\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" % (LINUX_PCI, bus),
        "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%s\nA: idProduct=%s\n"
        % (device, vendor, product),
        "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=%02d\n"
        % (intf, interface),
        "P: %s/%s\nE: SUBSYSTEM=usb-serial\n" % (intf, tty),
        "P: %s/%s/tty/%s\nN: %s\nE: SUBSYSTEM=tty\nA: dev=188:%d\n" % (intf, tty, tty, tty, minor),
    ]


class RunError(Exception):
    """A run that cannot start; the text says why."""


def parse_tuner_settings(text):
    """"I:KEY=VALUE,FLAG,..." -> (I, [(key, value)]), checked."""
    index, sep, rest = text.partition(":")
    if not sep or not index.isdigit():
        raise RunError("--tuner %s: expected I:SETTINGS, e.g. 2:channel=5,silent" % text)
    settings = []
    for item in rest.split(","):
        key, _, value = item.partition("=")
        key = key.strip()
        if key in ("off", "unlocked", "silent", "root-only") and not value:
            settings.append((key, None))
        elif key == "name" and value:
            try:
                settings.append((key, value.encode("cp932")))
            except UnicodeEncodeError:
                raise RunError("--tuner %s: the name cannot be written in code page 932" % text)
        elif key == "channel" and value.isdigit() and 1 <= int(value) <= BUTTONS:
            settings.append((key, int(value)))
        elif key == "network" and value.upper() in DEFAULT_CHANNELS:
            settings.append((key, value.upper()))
        elif key in ("ber", "delay") and value.isdigit():
            settings.append((key, int(value)))
        elif key == "seed" and value.isdigit():
            settings.append((key, int(value)))
        elif key == "fault" and value in FAULTS:
            settings.append((key, value))
        elif key == "faults" and value and all(
                kind in FAULTS and (weight or "1").isdigit()
                for kind, _, weight in (entry.partition(":") for entry in value.split("/"))):
            settings.append((key, value))
        else:
            raise RunError("--tuner %s: bad setting '%s' (name=TEXT, channel=1..12, "
                           "network=dtt|bs, off, unlocked, ber=N, delay=MS, silent, root-only, "
                           "faults=KIND:WEIGHT/..., seed=N, fault=KIND)" % (text, item))
    return int(index), settings


def setting_command(key, value):
    """A --tuner setting as the control channel's command (set, behave), so that both mean the
    same."""
    if key == "off":
        return ["set", "power", "off"]
    if key == "unlocked":
        return ["set", "ber", str(UNLOCKED_BER)]
    if key == "silent":
        return ["behave", "silent"]
    if key == "name":
        return ["set", "program", value.hex()]
    if key == "faults":
        return ["faults"] + value.split("/")
    if key in ("seed", "fault"):
        return [key, str(value)]
    command, what = {"network": ("set", "network"), "channel": ("set", "button"),
                     "ber": ("set", "ber"), "delay": ("behave", "delay")}[key]
    return [command, what, str(value)]


def apply_settings(sim, settings):
    """Puts a tuner in the state its settings say: network and channel first, so that a name
    lands on the channel chosen."""
    order = {"network": 0, "channel": 1}
    for key, value in sorted(settings, key=lambda kv: order.get(kv[0], 2)):
        if key == "root-only":
            continue  # the tty's owner and mode: the device tree's, not the tuner's
        answer = sim.control(setting_command(key, value))
        if answer != "ok":
            raise RunError("tuner setting %s: %s" % (key, answer))


def command_lines(data):
    """What a tuner received, one printable line per command (CR-terminated); NUL and LF are
    noise the tuner ignores, other bytes outside printable ASCII show as \\xNN."""
    lines = []
    parts = data.split(CR)
    for n, part in enumerate(parts):
        last = n == len(parts) - 1
        if last and not part:
            break
        shown = "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b
                        for b in part if b not in (0x00, 0x0A))
        lines.append(shown + (" (no CR at the end)" if last else ""))
    return lines


class Run:
    """One `tunersim run`: the tuners, where they are attached, and the program."""

    def __init__(self, opts):
        self.opts = opts
        self.sims = []
        self.ports = []
        self.env = dict(os.environ)
        self.record_dir = opts.record or tempfile.mkdtemp(prefix="tunersim.")
        self.temporary_record = not opts.record
        self.child = None
        self.signalled = None
        self.passed_on = False
        self.running = False

    def record_path(self, i):
        return os.path.join(self.record_dir, "tuner%d.received" % i)

    def add_simulator(self, i, port, link, master_fd=None):
        path = self.record_path(i)
        open(path, "wb").close()
        sim = Simulator(link, 0, None, record=path, master_fd=master_fd)
        for index, settings in self.opts.tuner:
            if index == i:
                apply_settings(sim, settings)
        sim.start()
        self.sims.append(sim)
        self.ports.append(port)
        self.env["TUNERSIM_PORT_%d" % i] = port
        self.env["TUNERSIM_CONTROL_%d" % i] = str(sim.port)

    def stop_simulators(self):
        for sim in self.sims:
            sim.stop.set()
        for sim in self.sims:
            for th in sim.threads:
                th.join(2.0)
            sim.server.close()
            if sim.record:
                sim.record.close()
            if sim.faults_file:
                sim.faults_file.close()

    def report(self):
        lines = []
        for i, port in enumerate(self.ports, 1):
            with open(self.record_path(i), "rb") as f:
                commands = command_lines(f.read())
            head = "tuner %d (%s): " % (i, port)
            lines += [head + c for c in commands] or [head + "nothing received"]
        if not self.opts.quiet:
            for line in lines:
                sys.stderr.write("tunersim: " + line + "\n")
            sys.stderr.flush()
        if self.temporary_record:
            shutil.rmtree(self.record_dir, ignore_errors=True)
        else:
            with open(os.path.join(self.record_dir, "commands.txt"), "w") as f:
                f.writelines(line + "\n" for line in lines)

    def on_signal(self, signum, _frame):
        # While the program runs, Ctrl+C and Ctrl+\ reach it from the terminal by themselves, and
        # a termination aimed at tunersim is passed on: the run ends when the program does.
        # Before, any of them ends the run before the program starts.
        if self.running and signum in (signal.SIGINT, signal.SIGQUIT):
            return
        self.signalled = self.signalled or signum
        self.pass_on_signal()

    def pass_on_signal(self):
        if self.child and self.signalled and not self.passed_on and self.child.poll() is None:
            self.passed_on = True
            self.child.send_signal(self.signalled)

    def catch_signals(self):
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self.on_signal)

    def run_to_end(self, command, where=""):
        """Runs the program, or without one the user's shell with a banner saying what is
        attached (`where` first), to its end; then stops the simulators. Returns the exit
        status."""
        banner = None
        if not command:
            banner = ("tunersim: %s%d simulated tuner%s at %s; leave the shell to end the run\n"
                      % (where, len(self.ports), "" if len(self.ports) == 1 else "s",
                         ", ".join(self.ports) or "no port"))
            command = [os.environ.get("SHELL") or "/bin/sh"]
        try:
            return self.run_program(command, banner)
        finally:
            self.stop_simulators()

    def run_program(self, command, banner=None):
        """Runs the program (or the shell) to its end; returns its exit status, 128+N when
        signal N ended it."""
        if self.signalled:
            return 128 + self.signalled
        if banner:
            sys.stderr.write(banner)
            sys.stderr.flush()
        try:
            # A termination that comes while Popen returns is passed on below.
            self.running = True
            self.child = subprocess.Popen(command, env=self.env)
        except OSError as e:
            sys.stderr.write("tunersim run: cannot run %s: %s\n" % (command[0], e.strerror))
            return 126 if e.errno == errno.EACCES else 127
        deadline = None
        while True:
            self.pass_on_signal()
            try:
                status = self.child.wait(0.5)
                break
            except subprocess.TimeoutExpired:
                # A program that outlives a termination by 10 s is killed.
                if self.passed_on and deadline is None:
                    deadline = time.monotonic() + 10
                if deadline and time.monotonic() > deadline:
                    self.child.kill()
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)   # the clean-up runs to its end
        return 128 - status if status < 0 else status


def python_with_gi():
    """This interpreter, or the system's when only that one has the GObject bindings (a Python
    of the user's own on PATH often has not)."""
    if importlib.util.find_spec("gi") or not os.path.exists("/usr/bin/python3"):
        return sys.executable
    return "/usr/bin/python3"


def pass_tty_ioctls(UMockdev, testbed, dev):
    """umockdev's preload answers every ioctl on a mocked tty itself but for the termios calls.
    These reach the pseudo-terminal behind `dev` too: the exclusive hold of the tty and the count
    of bytes waiting. The handler returned must be kept as long as the testbed."""
    passed = (termios.TIOCEXCL, termios.TIOCNXCL, termios.TIOCINQ)

    def handle(handler, client):
        if client.get_request() not in passed:
            return False
        result, error = client.execute()
        client.complete(result, error)
        return True

    handler = UMockdev.IoctlBase()
    handler.connect("handle-ioctl", handle)
    testbed.attach_ioctl(dev, handler)
    return handler


def set_tree_permissions(root, root_only):
    """The mocked tree as a real machine's: readable by every user, umockdev's ioctl sockets
    open to them (a process under the preload reaches its mocked ttys through them), and each
    tty owned by root and the group dialout, mode 0660; the ttys in `root_only` (/dev/ttyUSB0
    ...) root's alone, mode 0600. Where tunersim does not run as root, the ttys stay the user's
    own."""
    os.chmod(root, 0o755)
    for folder, dirs, files in os.walk(os.path.join(root, "ioctl")):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o777)
    for name in sorted(os.listdir(os.path.join(root, "dev"))):
        if name.startswith("ttyUSB"):
            set_tty_permissions(root, name, "/dev/" + name in root_only)


def set_tty_permissions(root, name, root_only):
    """A mocked tty (ttyUSB0 ...) root's and the group dialout's, mode 0660, or root's alone."""
    target = os.path.realpath(os.path.join(root, "dev", name))
    if not target.startswith("/dev/pts/"):
        return
    try:
        dialout = grp.getgrnam("dialout").gr_gid
    except KeyError:
        dialout = -1
    if os.geteuid() == 0:
        os.chown(target, 0, 0 if root_only else dialout)
    os.chmod(target, 0o600 if root_only else 0o660)


def in_umockdev_preload():
    return "libumockdev-preload" in os.environ.get("LD_PRELOAD", "")


class MockedUsbSocket:
    """A tuner's USB socket on the mocked tree. Unplugging takes the USB device and its tty out
    of the tree, removes the tty's node and drops its line (a program that holds it reads an
    error). Plugging in puts them back with a new tty, numbered as the kernel numbers one whose
    predecessor a program may still hold: the next number never used. The tuner keeps its socket,
    and so its place among the tuners."""

    def __init__(self, UMockdev, testbed, socket, tty, numbers, handlers, root_only):
        self.UMockdev, self.testbed, self.socket = UMockdev, testbed, socket
        self.numbers, self.handlers = numbers, handlers
        self.tty, self.root_only = tty, root_only

    def blocks(self):
        number = int(self.tty[len("ttyUSB"):])
        return usb_tty(self.tty, number, ports=str(self.socket))[3:]   # the device and below

    def unplug(self, sim):
        for block in reversed(self.blocks()):
            self.testbed.remove_device("/sys" + block.split("\n")[0][3:])
        # The node points at the pseudo-terminal, which umockdev also maps back to the tty: both
        # go, for the terminal's number is free for the next one.
        node = os.path.join(self.testbed.get_root_dir(), "dev", self.tty)
        pty = os.readlink(node)
        os.unlink(node)
        mapped = os.path.join(os.path.dirname(node), ".ptymap", pty.replace("/", "_"))
        if os.path.lexists(mapped):
            os.unlink(mapped)
        if sim.master >= 0:
            # The testbed owns the master: /dev/null takes its number until the testbed goes.
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, sim.master)
            os.close(null)
        sim.master = -1
        sim.generation += 1

    def plug_in(self, sim):
        self.tty = "ttyUSB%d" % next(self.numbers)
        if not self.testbed.add_from_string("\n".join(self.blocks())):
            raise RunError("umockdev refused the device tree")
        dev = "/dev/" + self.tty
        self.handlers.append(pass_tty_ioctls(self.UMockdev, self.testbed, dev))
        fd = self.testbed.get_dev_fd(dev)
        # The new tty has the permissions its predecessor had.
        set_tty_permissions(self.testbed.get_root_dir(), self.tty, self.root_only)
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        sim.master, sim.slave_path = fd, dev
        sim.generation += 1


def run_linux(run, command):
    """The tuners on a device tree mocked by umockdev, served from this process; the program runs
    under umockdev's preload, which this process has too (see run_main)."""
    try:
        import gi
        gi.require_version("UMockdev", "1.0")
        from gi.repository import UMockdev
    except (ImportError, ValueError):
        raise RunError("umockdev's Python bindings are missing (Debian: python3-gi, "
                       "gir1.2-umockdev-1.0)")
    testbed = UMockdev.Testbed.new()
    root = testbed.get_root_dir()
    try:
        blocks = []
        for i in range(run.opts.tuners):
            for block in usb_tty("ttyUSB%d" % i, i, ports=str(i + 1)):
                if block not in blocks:
                    blocks.append(block)
        if blocks and not testbed.add_from_string("\n".join(blocks)):
            raise RunError("umockdev refused the device tree")
        ioctl_handlers = []
        numbers = itertools.count(run.opts.tuners)
        root_only = ["/dev/ttyUSB%d" % (index - 1) for index, settings in run.opts.tuner
                     if ("root-only", None) in settings]
        for i in range(1, run.opts.tuners + 1):
            dev = "/dev/ttyUSB%d" % (i - 1)
            ioctl_handlers.append(pass_tty_ioctls(UMockdev, testbed, dev))
            fd = testbed.get_dev_fd(dev)
            if fd < 0:
                raise RunError("umockdev gave no pseudo-terminal behind " + dev)
            run.add_simulator(i, dev, dev, master_fd=fd)
            run.sims[-1].plug = MockedUsbSocket(UMockdev, testbed, i, "ttyUSB%d" % (i - 1),
                                                numbers, ioctl_handlers, dev in root_only)
        set_tree_permissions(root, root_only)
        run.env["UMOCKDEV_DIR"] = root
        return run.run_to_end(command)
    finally:
        # The testbed owns the ptys the simulators served: letting it go closes them and removes
        # its directory.
        ioctl_handlers = None
        for sim in run.sims:
            sim.plug = None
        del testbed
        gc.collect()
        shutil.rmtree(root, ignore_errors=True)


def pe_machine(path):
    """"i686" or "x86_64" from a Windows executable's PE header; None for anything else."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:2] != b"MZ" or len(head) < 0x40:
        return None
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if pe + 6 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        return None
    return {0x14C: "i686", 0x8664: "x86_64"}.get(struct.unpack_from("<H", head, pe + 4)[0])


def pe_imports(path):
    """The names of the DLLs a Windows executable imports, from its import table; [] for a file
    that has none or cannot be read as one."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        table = []
        for n in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<4I", data,
                                                          optional + optional_size + 40 * n + 8)
            table.append((rva, max(size, raw_size), raw))

        def offset(rva):
            for start, size, raw in table:
                if start <= rva < start + size:
                    return raw + rva - start
            raise ValueError("RVA outside the sections")

        names = []
        at = offset(imports_rva) if imports_rva else None
        while at is not None:
            name_rva, first_thunk = struct.unpack_from("<12xII", data, at)
            if not name_rva and not first_thunk:
                break
            name = data[offset(name_rva):].split(b"\0", 1)[0]
            names.append(name.decode("ascii", "replace"))
            at += 20
        return names
    except (OSError, struct.error, KeyError, ValueError):
        return []


class CannotStart(Exception):
    """A program that cannot start; `status` is what a shell would give (127 a file missing, 126
    one that cannot be run)."""

    def __init__(self, message, status):
        Exception.__init__(self, message)
        self.status = status


def wine_dll_folders(machine):
    """The folders where wine finds its own DLLs for `machine`."""
    arch = {"i686": "i386-windows", "x86_64": "x86_64-windows"}[machine]
    folders = []
    for lib in ["/usr/lib", "/usr/local/lib", "/opt/wine/lib"] + [
            os.path.join("/usr/lib", d) for d in sorted(os.listdir("/usr/lib"))]:
        for folder in (os.path.join(lib, "wine", arch), os.path.join(lib, "wine")):
            if os.path.isdir(folder) and folder not in folders:
                folders.append(folder)
    return folders


def check_windows_program(program, machine, prefix):
    """Before wine runs `program`: every DLL it needs, and every DLL those need in turn, is
    beside it, in the current folder, in the prefix's system folder or among wine's own DLLs,
    and of the program's machine. Wine's own message about a missing DLL is hidden with its
    debug output; this says which file and why (CannotStart otherwise)."""
    system = os.path.join(prefix, "drive_c", "windows",
                          "syswow64" if machine == "i686" else "system32")
    own = [os.path.dirname(program), os.getcwd()]
    folders = own + [system] + wine_dll_folders(machine)
    listings = {}

    def find(dll):
        for folder in folders:
            if folder not in listings:
                try:
                    listings[folder] = {n.lower(): n for n in os.listdir(folder)}
                except OSError:
                    listings[folder] = {}
            name = listings[folder].get(dll.lower())
            if name:
                return folder, os.path.join(folder, name)
        return None, None

    name = os.path.basename(program)
    todo, seen = [(program, name)], set()
    while todo:
        path, needed_by = todo.pop()
        for dll in pe_imports(path):
            if dll.lower() in seen or dll.lower().startswith(("api-ms-", "ext-ms-")):
                continue
            seen.add(dll.lower())
            folder, found = find(dll)
            if found is None:
                raise CannotStart("%s cannot start: %s, which %s needs, is missing (it is not "
                                  "beside %s, nor a DLL of wine); put it beside the program"
                                  % (name, dll, needed_by, name), 127)
            if folder in own:
                dll_machine = pe_machine(found)
                if dll_machine != machine:
                    raise CannotStart("%s cannot start: %s is %s, the program %s"
                                      % (name, found, "an %s DLL" % dll_machine if dll_machine
                                         else "not a Windows DLL", machine), 126)
                todo.append((found, dll))


def registry_file(tuners, driver):
    """The serial driver's registry entries listing `tuners` ports COM11...; without `driver`,
    only the removal of what an earlier run left."""
    service = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\QDVSER"
    devices = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\TUNERTEST"
    text = "REGEDIT4\r\n\r\n[-%s]\r\n\r\n[-%s]\r\n\r\n" % (service, devices)
    if driver:
        text += '[%s\\Enum]\r\n"Count"=dword:%08x\r\n' % (service, tuners)
        for i in range(1, tuners + 1):
            text += '"%d"="TUNERTEST\\\\VID_FEDC&PID_BA98\\\\%d"\r\n' % (i - 1, i)
        text += "\r\n"
        for i in range(1, tuners + 1):
            text += '[%s\\VID_FEDC&PID_BA98\\%d\\Device Parameters]\r\n"PortName"="COM%d"\r\n\r\n' \
                % (devices, i, FIRST_COM - 1 + i)
    return text


class WinePrefix:
    """A private wine prefix, made once and kept; made afresh once when it cannot run 32-bit
    programs (made before 32-bit wine was installed). tests/wine/prepare-prefix.sh makes and
    marks the prefixes of the build trees the same way."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEARCH="win64")
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        # tunersim's own wine commands, and the wine server they start, are always quiet: a
        # WINEDEBUG of the user's is for the program only. A server started by a process whose
        # server channel is on (+server, +all) writes every request of every process to its
        # standard error, the log: about 4 MB a run. The program's own requests are written
        # there too when its WINEDEBUG asks for them; the log keeps one run's.
        self.quiet_env = dict(self.env, WINEDEBUG="-all")
        self.noise = self.path + ".log"
        self.noise_mode = "wb"  # the log keeps the last run's messages only

    def wine(self, *args, check=True):
        with open(self.noise, self.noise_mode) as noise:
            self.noise_mode = "ab"
            done = subprocess.run(list(args), env=self.quiet_env, stdin=subprocess.DEVNULL,
                                  stdout=noise, stderr=noise)
        if check and done.returncode != 0:
            raise RunError("'%s' failed in %s (wine's messages: %s)"
                           % (" ".join(args), self.path, self.noise))
        return done.returncode

    def boot(self):
        self.wine("wine", "wineboot", "-i")
        self.wine("wineserver", "-w", check=False)
        open(os.path.join(self.path, ".prepared"), "w").close()

    def runs_32_bit(self):
        done = subprocess.run(["wine", "C:\\windows\\syswow64\\cmd.exe", "/c", "echo", "wow64"],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True)
        return done.stdout.startswith(b"wow64")

    def prepare(self, need_32_bit):
        if not shutil.which("wine"):
            raise RunError("--wine: wine is not installed (Debian: wine, wine64, wine32:i386)")
        os.makedirs(self.path, exist_ok=True)
        with open(self.path + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(self.path, ".prepared")):
                sys.stderr.write("tunersim: making the wine prefix %s (once)\n" % self.path)
                self.boot()
            marker = os.path.join(self.path, ".prepared-32")
            if need_32_bit and not os.path.exists(marker):
                if not self.runs_32_bit():
                    sys.stderr.write("tunersim: %s cannot run 32-bit programs; making it afresh\n"
                                     % self.path)
                    self.stop_server()
                    shutil.rmtree(self.path)
                    os.makedirs(self.path)
                    self.boot()
                    if not self.runs_32_bit():
                        raise RunError("--wine: wine cannot run 32-bit programs: 32-bit wine "
                                       "(wine32:i386) is missing")
                self.wine("wineserver", "-w", check=False)
                open(marker, "w").close()

    def stop_server(self):
        self.wine("wineserver", "-k", check=False)
        self.wine("wineserver", "-w", check=False)


def tunersim_cache():
    """The folder where tunersim keeps what it makes for the user: the wine prefix."""
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                        "tunersim")


def disk_usage(path):
    """Bytes on disk under `path`, symbolic links not followed."""
    total = 0
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            try:
                total += os.lstat(os.path.join(folder, name)).st_blocks * 512
            except OSError:
                pass
    return total


def human_size(size):
    for unit in ("bytes", "KB", "MB", "GB"):
        if size < 1024 or unit == "GB":
            return ("%d %s" if unit == "bytes" else "%.1f %s") % (size, unit)
        size /= 1024.0


def clean_main(argv):
    """`tunersim clean [--prefix DIR]`: removes the wine prefix (by default all tunersim keeps)
    and says how much that freed."""
    p = argparse.ArgumentParser(
        prog="tunersim clean",
        description="Removes what tunersim keeps: its wine prefix (%s, or --prefix DIR) and the "
        "prefix's log. The next 'tunersim run --wine' makes the prefix again." % tunersim_cache())
    p.add_argument("--prefix", metavar="DIR", help="the wine prefix of 'tunersim run --prefix'")
    opts = p.parse_args(argv)
    prefix = os.path.abspath(opts.prefix) if opts.prefix else os.path.join(tunersim_cache(),
                                                                          "wineprefix")
    paths = [prefix + suffix for suffix in ("", ".log", ".lock", ".run.lock")]
    if not opts.prefix:
        paths = [tunersim_cache()]
    there = [path for path in paths if os.path.lexists(path)]
    if not there:
        sys.stdout.write("tunersim clean: nothing to remove (%s does not exist)\n" % paths[0])
        return 0
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".run.lock", "a") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.stderr.write("tunersim clean: a tunersim run is using %s; end it first\n" % prefix)
            return 1
        if os.path.isdir(prefix) and shutil.which("wineserver"):
            WinePrefix(prefix).stop_server()
        size = 0
        there = [path for path in paths if os.path.lexists(path)]
        for path in there:
            if os.path.isdir(path) and not os.path.islink(path):
                size += disk_usage(path)
                shutil.rmtree(path)
            elif os.path.lexists(path):
                size += os.lstat(path).st_blocks * 512
                os.remove(path)
    sys.stdout.write("tunersim clean: removed %s (%s)\n" % (", ".join(there), human_size(size)))
    return 0


def run_wine(run, command):
    opts = run.opts
    prefix = WinePrefix(opts.prefix or os.path.join(tunersim_cache(), "wineprefix"))
    machine = None
    if command and not opts.host:
        program = command[0] if os.path.isfile(command[0]) else shutil.which(command[0])
        if program:
            machine = pe_machine(program)
            if machine is None:
                raise CannotStart("--wine: %s is not an i686 or x86_64 Windows program"
                                  % command[0], 126)
            command = [os.path.abspath(program)] + command[1:]
    prefix.prepare(need_32_bit=machine != "x86_64")
    if machine:
        check_windows_program(command[0], machine, prefix.path)
    os.makedirs(os.path.dirname(prefix.path) or ".", exist_ok=True)
    with open(prefix.path + ".run.lock", "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise RunError("another tunersim run is using the wine prefix %s; give this one "
                           "a --prefix of its own" % prefix.path)
        links = []
        try:
            reg = os.path.join(run.record_dir, "tuners.reg")
            with open(reg, "w", newline="") as f:
                f.write(registry_file(opts.tuners, not opts.no_driver))
            # The import also starts the prefix's wine server and helpers, with their standard
            # streams in the log rather than on the program's pipes.
            prefix.wine("wine", "reg", "import", "Z:" + reg.replace("/", "\\"))
            os.remove(reg)
            for i in range(1, opts.tuners + 1):
                com = "COM%d" % (FIRST_COM - 1 + i)
                link = os.path.join(prefix.path, "dosdevices", com.lower())
                links.append(link)
                run.add_simulator(i, com, link)
            run.env.update((k, v) for k, v in prefix.env.items() if k.startswith("WINE"))
            if command and not opts.host:
                command = ["wine"] + command
            return run.run_to_end(command, "wine prefix %s (WINEPREFIX; run Windows programs "
                                  "with 'wine PROGRAM.exe'), " % prefix.path)
        finally:
            for sim, link in zip(run.sims, links):
                if os.path.islink(link) and os.readlink(link) == sim.slave_path:
                    os.unlink(link)
                sim.close_pty()
            prefix.stop_server()


def run_parser():
    p = argparse.ArgumentParser(
        prog="tunersim run", usage=RUN_USAGE, description=RUN_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tuners", type=int, default=1, metavar="N",
                   help="number of simulated tuners, 0..%d (default 1)" % MAX_TUNERS)
    p.add_argument("--tuner", action="append", default=[], metavar="I:SETTINGS",
                   help="the behaviour of tuner I (above); may be repeated")
    p.add_argument("--record", metavar="DIR",
                   help="keep what each tuner received in DIR (made if missing)")
    p.add_argument("--quiet", action="store_true",
                   help="do not list the commands received on standard error")
    p.add_argument("--wine", action="store_true", help="run a Windows program under wine")
    p.add_argument("--prefix", metavar="DIR",
                   help="with --wine: the wine prefix to use (made if missing)")
    p.add_argument("--no-driver", action="store_true",
                   help="with --wine: leave the driver's registry key out (no tuner is listed)")
    p.add_argument("--host", action="store_true",
                   help="with --wine: PROGRAM runs on this host, not under wine, with the "
                   "prefix's WINEPREFIX (for scripts that run Windows programs themselves)")
    return p


def run_main(argv):
    given = list(argv)
    if "--" in argv:
        cut = argv.index("--")
        argv, command = argv[:cut], argv[cut + 1:]
        if not command:
            sys.stderr.write("tunersim run: no program after --\n")
            return 2
    else:
        command = []
    parser = run_parser()
    opts = parser.parse_args(argv)
    try:
        if not 0 <= opts.tuners <= MAX_TUNERS:
            raise RunError("--tuners %d: between 0 and %d" % (opts.tuners, MAX_TUNERS))
        opts.tuner = [parse_tuner_settings(t) for t in opts.tuner]
        for index, _ in opts.tuner:
            if not 1 <= index <= opts.tuners:
                raise RunError("--tuner %d: there %s %d tuner%s" % (
                    index, "is" if opts.tuners == 1 else "are", opts.tuners,
                    "" if opts.tuners == 1 else "s"))
        if opts.wine and any(("root-only", None) in settings for _, settings in opts.tuner):
            raise RunError("root-only: a setting of the mocked Linux tree, not of --wine")
        if not opts.wine and (opts.prefix or opts.no_driver or opts.host):
            raise RunError("--prefix, --no-driver and --host go with --wine")
        if not opts.wine:
            # The mocked tree is seen through umockdev's preload library: this process runs
            # under it too, as umockdev's Python bindings expect.
            python = python_with_gi()
            again = [python, os.path.abspath(__file__), "run"] + given
            if not in_umockdev_preload():
                wrapper = shutil.which("umockdev-wrapper")
                if not wrapper:
                    raise RunError("umockdev-wrapper not found on PATH (Debian: umockdev)")
                os.execv(wrapper, [wrapper] + again)
            elif python != sys.executable:
                os.execv(python, again)
        if opts.record:
            os.makedirs(opts.record, exist_ok=True)
        run = Run(opts)
        run.catch_signals()
        try:
            status = (run_wine if opts.wine else run_linux)(run, command)
        finally:
            run.report()
        return status
    except RunError as e:
        sys.stderr.write("tunersim run: %s\n" % e)
        return 2
    except CannotStart as e:
        sys.stderr.write("tunersim run: %s\n" % e)
        return e.status
    except OSError as e:
        sys.stderr.write("tunersim run: %s\n" % e)
        return 2


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["run"]:
        return run_main(argv[1:])
    if argv[:1] == ["clean"]:
        return clean_main(argv[1:])
    p = argparse.ArgumentParser(
        description="Simulated serial TV tuner.",
        epilog="tunersim run --help: run a program with simulated tuners attached. "
        "tunersim clean --help: remove the wine prefix tunersim keeps.")
    p.add_argument("--link", help="symlink to point at the pty slave")
    p.add_argument("--control-port", type=int, default=0,
                   help="TCP control port on 127.0.0.1 (0 = any free)")
    p.add_argument("--ready-file", help="also write the READY line here")
    p.add_argument("--record", help="append every byte received to this file")
    opts = p.parse_args(argv)

    sim = Simulator(opts.link, opts.control_port, opts.ready_file, opts.record)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: sim.stop.set())
    sim.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

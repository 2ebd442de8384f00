"""A simulated tuner on a pseudo-terminal: serves the host's side of the line (the slave, usually
reached through a wine COM-port symlink, or the master of a device node that umockdev mocks),
answers each command, with the fault it meets, and takes the control channel's commands.

A test driver can serve the master side of a pseudo-terminal it already holds in its own process:

    sim = Simulator(None, 0, None, master_fd=fd); sim.start(); ...; sim.close()

Reads on such a master fail with EIO until the host opens its side; they are retried. "hangup"
and "vanish" then close that master for good."""

import collections
import errno
import fcntl
import os
import random
import select
import socket
import struct
import sys
import termios
import threading
import time
import tty

from .control import ControlChannel
from .tuner import (CRTSCTS, CSIZES, LATE_MS, NOISE, SPEEDS, SPLIT_PAUSE_MS, SPLIT_PIECE,
                    UNPLUG_MS, Tuner, now_us)


class Simulator(ControlChannel):
    """One simulated tuner: its line (a pseudo-terminal), its replies and faults, its control
    channel."""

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
        self.unplug()
        self.stop.wait(ms / 1000.0)
        self.plug_in()

    def unplug(self):
        """The tuner leaves: from the mocked tree on Linux, else its port goes."""
        with self.lock:
            if self.plug:
                self.plug.unplug(self)
            else:
                self.vanish()
            self.log_fault(now_us(), "unplugged", None)

    def plug_in(self):
        with self.lock:
            if self.plug:
                self.plug.plug_in(self)
            else:
                self.appear()
            self.log_fault(now_us(), "plugged", None)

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


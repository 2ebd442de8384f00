"""The control channel: a TCP port on 127.0.0.1 where tests and programs read a simulated tuner's
state and steer it, one command a line, one answer a line ("ok ..." or "error ..."); see
tunersim(1)."""

import fcntl
import random
import socket
import termios
import threading

from .tuner import BUTTONS, FAULTS, TIOCEXCL, TIOCNXCL, now_us


class ControlChannel:
    """The control channel's side of a Simulator."""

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
            elif cmd in ("unplug", "plug"):
                # Unplugged until "plug", as the fault unplugs it for a moment.
                if (cmd == "unplug") != (self.master >= 0):
                    return "error already %s" % ("unplugged" if cmd == "unplug" else "plugged in")
                self.unplug() if cmd == "unplug" else self.plug_in()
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
        elif what == "switch" and value in ("obey", "ignore"):
            t.obeys_switch = value == "obey"
        elif what == "ber" and value.isdigit():
            t.ber = int(value)
        elif what == "start" and value.isdigit():
            t.start_ms = int(value)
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


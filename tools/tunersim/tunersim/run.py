"""One `tunersim run`, whichever back end attaches its tuners: starts the simulators and puts
them in the state their settings say, runs the program, passes signals on, and tells what each
tuner received."""

import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from .settings import apply_settings
from .simulator import Simulator
from .tuner import CR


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


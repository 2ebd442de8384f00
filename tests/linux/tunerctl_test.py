#!/usr/bin/python3
"""tunerctl on Linux end to end: the built program against two simulated tuners on a device tree
mocked by umockdev, through the same cases as under wine (tests/e2e/tunerctl_e2e.py: every serial
command, human and JSON, bad usage, a slow and a silent tuner, the still-waiting notice on a
terminal, Japanese names), and the Linux-only ones: the bytes each command sends, and --usb, which
has no library here. Runs inside `tunersim run`, which serves the tuners:

    tunersim.py run --tuners 2 -- tunerctl_test.py TUNERCTL [--only GROUP]
"""
import argparse
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e"))
import tunerctl_e2e  # noqa: E402


class LinuxSession(tunerctl_e2e.Session):
    """The serial cases' session on `tunersim run`'s mocked tree (tuner 1 is /dev/ttyUSB0, tuner
    2 /dev/ttyUSB1): tunerctl inherits the run's preload, which shows it the tree."""
    eol = "\n"
    usb = False  # no USB library on Linux
    address_form = "a USB path as tunerctl list shows it (such as 1-1:1.0)"
    foreign_address = "COM11"
    empty_socket = "1-9:1.0"

    def __init__(self, program):
        self.program = program
        tunerctl_e2e.Tuners.__init__(self)
        # The C locale: the names come out as UTF-8 whatever the locale says.
        self.env = dict(os.environ, LC_ALL="C")
        self.env.pop("VARNEL_DEBUG", None)

    def tunerctl_command(self):
        return self.program

    def not_runnable(self):
        """A file that is there but that no one may execute (126 as PROGRAM)."""
        path = os.path.join(tempfile.mkdtemp(prefix="tunerctl-"), "capture")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(path, 0o644)
        return path

    def address(self, tuner):
        """The USB path of the tuner's socket: `tunersim run` plugs tuner i into port i of bus 1."""
        return "1-%d:1.0" % tuner

    def place_of(self, address):
        return "usb " + address

    def unplug(self, tuner, listing_first=False):
        """The tuner's USB device leaves the mocked tree, as a loose cable takes it (its tty and
        its listing at once)."""
        self.control(tuner, "unplug")

    def plug(self, tuner):
        self.control(tuner, "plug")

    def run(self, args, env=None, stdout_tty=False, stderr_tty=False):
        """Runs tunerctl; returns (exit status, stdout bytes, stderr bytes). A stream that is a
        terminal is read until the program's side of it is closed."""
        masters, streams = {}, {}
        for name, tty in (("out", stdout_tty), ("err", stderr_tty)):
            if tty:
                masters[name], streams[name] = pty.openpty()
            else:
                streams[name] = subprocess.PIPE
        process = subprocess.Popen([self.program] + args, env=dict(self.env, **(env or {})),
                                   stdin=subprocess.DEVNULL, stdout=streams["out"],
                                   stderr=streams["err"])
        for name in masters:
            os.close(streams[name])
        got = {name: b"" for name in masters}
        open_masters = dict(masters)
        while open_masters:
            ready = select.select(list(open_masters.values()), [], [])[0]
            for name, master in list(open_masters.items()):
                if master in ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # EIO: every holder of the terminal has closed it
                        chunk = b""
                    got[name] += chunk
                    if not chunk:
                        del open_masters[name]
        out, err = process.communicate()
        for master in masters.values():
            os.close(master)
        return process.returncode, got.get("out", out), got.get("err", err)


def exchange_cases(s, c):
    """What each command sends, human and JSON alike: SETPOWER and the status that confirms it,
    one GETSTAT for the name, two for the status (power, then the error rate); the count only
    looks at the device tree."""
    s.reset()
    for args, human, fields, sent in [
        (["count"], "tuners: 2", None, b""),
        (["power", "off"], s.who(2) + ": power off", {"power": False},
         b"SETPOWER off\rGETSTAT\rGETSTAT\r"),
        (["power", "on"], s.who(2) + ": power on", {"power": True},
         b"SETPOWER on\rGETSTAT\rGETSTAT\r"),
        (["name"], s.who(2) + ": channel 011 " + tunerctl_e2e.FIRST_NAME,
         {"channel": 11, "name": tunerctl_e2e.FIRST_NAME}, b"GETSTAT\r"),
        (["status"], s.who(2) + ": power on, signal locked", {"power": True, "locked": True},
         b"GETSTAT\rGETSTAT\r"),
    ]:
        want_json = {"tuners": 2} if fields is None else s.fields(2, **fields)
        for json_flag in (False, True):
            for tuner in (1, 2):
                s.control(tuner, "clear")
            if json_flag:
                c.run(s, "sends", ["--tuner", "2", "--json"] + args, 0, json_out=want_json)
            else:
                c.run(s, "sends", ["--tuner", "2"] + args, 0, s.text(human + "\n"))
            c.expect("tuner 2 received %r" % sent, s.received(2) == sent, repr(s.received(2)))
            c.expect("tuner 1 received nothing", s.received(1) == b"", repr(s.received(1)))


def usb_cases(s, c):
    """--usb: no USB library on Linux; the serial tuners are left alone."""
    s.reset()
    problem = "--usb: USB tuners are controlled on Windows only"
    c.run(s, "no USB tuners on Linux", ["--usb", "count"], 1, b"",
          s.text("tunerctl: %s\n" % problem))
    c.run(s, "no USB tuners on Linux", ["--usb", "--json", "--tuner", "2", "channel", "5"], 1,
          err=s.text("tunerctl: %s\n" % problem),
          json_out={"tuner": 2, "error": "no-library", "message": problem})
    c.expect("--usb sends nothing to the serial tuners", s.received(1) + s.received(2) == b"")


def signal_cases(s, c):
    """A tunerctl ended while it waits on a silent tuner (as a tuner server ends its command)
    says so in one line before it goes, and goes by that signal; with -- PROGRAM its wait was
    told first, though standard error is no terminal."""
    s.reset()
    s.control(1, "behave silent")
    try:
        for sig, name, args in [(signal.SIGTERM, "SIGTERM", ["tune", "4", "--", "true"]),
                                (signal.SIGINT, "SIGINT", ["channel", "4"])]:
            before = s.received(1)
            process = subprocess.Popen([s.program] + args, env=s.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Ended while its command is with the tuner, and, for tune, once it has told its wait
            # (the notice of a long call): what the tuner received and what tunerctl wrote say
            # when, not a guess of how fast tunerctl starts. Well inside the 35 s exchange.
            while not s.received(1)[len(before):].endswith(b"\r") and process.poll() is None:
                time.sleep(0.05)
            first = process.stderr.readline() if args[0] == "tune" else b""
            process.send_signal(sig)
            out, err = process.communicate(timeout=10)
            err = first + err
            step = "SetPower" if args[0] == "tune" else "SetChannel"
            notice = ("tunerctl: %s: still waiting for VARNEL_%s...\n" % (s.who(1), step)
                      if args[0] == "tune" else "")
            c.expect("ended by %s while waiting: one line, then the signal's own end" % name,
                     process.returncode == -sig and out == b"" and re.fullmatch(
                         re.escape(notice + "tunerctl: %s: ended while waiting for VARNEL_%s, "
                                   "after " % (s.who(1), step)) + r"\d+ s \(%s\)\n" % name,
                         err.decode()) is not None,
                     "exit %s, %r, %r" % (process.returncode, out, err))
    finally:
        s.control(1, "behave normal")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--only",
                        help="run one group: serial, exchange, usage, confirm, usb, signal, "
                             "unplug-during-tune, unplug, gone, terminal")
    parser.add_argument("--leave-out", action="append", default=[], metavar="GROUP",
                        help="run every group but this one (another test runs it with --only)")
    options = parser.parse_args()
    session = LinuxSession(os.path.abspath(options.program))
    # The terminal group ends with the silent tuner's two 35 s time-outs: it comes last. The
    # signal group comes before the unplug groups: the unplug group's last case leaves a reply
    # held back 5 s on its way to tuner 1; arriving later, it would answer the silent tuner's
    # next command.
    return tunerctl_e2e.run_groups(session, [
        ("serial", tunerctl_e2e.serial_cases), ("exchange", exchange_cases),
        ("usage", tunerctl_e2e.usage_cases), ("confirm", tunerctl_e2e.confirm_cases),
        ("usb", usb_cases), ("signal", signal_cases),
        ("unplug-during-tune", tunerctl_e2e.unplug_during_tune_cases),
        ("unplug", tunerctl_e2e.unplug_cases), ("gone", tunerctl_e2e.gone_cases),
        ("terminal", tunerctl_e2e.terminal_cases)], options.only, page=True,
        leave_out=options.leave_out)


if __name__ == "__main__":
    sys.exit(main())

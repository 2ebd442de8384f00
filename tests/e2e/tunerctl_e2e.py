#!/usr/bin/env python3
"""End-to-end runs of tunerctl.exe under wine, against two simulated serial tuners (COM11, COM12)
and the kivactl stand-in: every command with its human line compared byte for byte and its JSON
line parsed, the exit statuses, bad usage, a missing ostrin.dll or kivactl.dll, a switched-off
tuner, a slow and a silent tuner (two real 35 s time-outs: a channel key, and a power switch it
never confirms), and Japanese programme names as UTF-8 in a file and on a console.

    tunersim.py run --wine --host --tuners 2 [--prefix DIR] --
        tunerctl_e2e.py --build BUILD_DIR

Runs inside `tunersim run`, which attaches the tuners in its wine prefix and tells where each
one's control channel is (TUNERSIM_CONTROL_i); the script runs whichever tunerctl.exe the build
made (i686 or x86_64) with `wine`. Each run's standard output and error go to files (or a
pseudo-terminal where a case needs one) and the script waits for the process itself.
"""
import argparse
import json
import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = "1.0.0.1318"

sys.path.insert(0, os.path.join(ROOT, "tools", "tunersim"))
import tunersim  # noqa: E402

USAGE = """usage: tunerctl [--usb] [--tuner T] [--json] count
       tunerctl [--usb] [--json] list
       tunerctl [--usb] [--tuner T] [--json] power on|off
       tunerctl [--usb] [--tuner T] [--json] channel 1..12|up|down|dtt|bs
       tunerctl [--usb] [--tuner T] [--json] tune 1..12|up|down|dtt|bs
                [--expect NUMBER] [-- PROGRAM [ARGS...]]
       tunerctl [--usb] [--tuner T] [--json] name
       tunerctl [--usb] [--tuner T] [--json] status
       tunerctl --help | --version
"""


def usage(s):
    """The usage as the session's tunerctl shows it: without --usb where there is no USB
    library."""
    return USAGE if s.usb else USAGE.replace("[--usb] ", "")
# The first line of the tuner simulator's DTT button 1: two of its characters have 0x5C as
# their second byte in code page 932.
FIRST_NAME = "表彰式ソング特集"


class Tuners:
    """The simulated tuners of the `tunersim run` this script runs in, through their control
    channels (TUNERSIM_CONTROL_i)."""

    def __init__(self, count=2):
        try:
            self.controls = [int(os.environ["TUNERSIM_CONTROL_%d" % i])
                             for i in range(1, count + 1)]
        except KeyError:
            sys.exit("%s: run me inside 'tunersim run --tuners %d' (--wine --host under wine)"
                     % (os.path.basename(sys.argv[0]), count))

    def control(self, tuner, line):
        with socket.create_connection(("127.0.0.1", self.controls[tuner - 1]), timeout=10) as s:
            s.sendall(line.encode() + b"\n")
            answer = s.makefile("rb").readline().decode().strip()
        if not answer.startswith("ok"):
            raise RuntimeError("tuner %d: control %r answered %r" % (tuner, line, answer))
        return answer[3:]

    def port(self, tuner):
        """The tuner's port as the program sees it: COM11..., /dev/ttyUSB0..."""
        return os.environ["TUNERSIM_PORT_%d" % tuner]

    def address(self, tuner):
        """Where the tuner is plugged, as --tuner takes it: under wine its port (COM11...)."""
        return self.port(tuner)

    def place_of(self, address):
        """An address as tunerctl's lines show it."""
        return address

    def place(self, tuner):
        return self.place_of(self.address(tuner))

    def who(self, tuner):
        """How tunerctl's lines name serial tuner `tuner`: its number, then its address."""
        return "tuner %d (%s)" % (tuner, self.place(tuner))

    def fields(self, tuner, **more):
        """The fields that name serial tuner `tuner` in a JSON object, then `more`."""
        return dict(tuner=tuner, address=self.address(tuner), **more)

    def current_port(self, tuner):
        """The tuner's port as `tunerctl list` finds it now (on Linux a tuner plugged in again
        has a new tty)."""
        _, out, _ = self.run(["list", "--json"])
        return [t["port"] for t in json.loads(out)
                if t.get("usbPath", t["port"]) == self.address(tuner)][0]

    def run_while(self, args, ready, action):
        """Runs tunerctl with `args`, and `action()` during the run once `ready()` holds (or
        after 30 s); returns what run returns."""
        result = []
        worker = threading.Thread(target=lambda: result.append(self.run(args)))
        worker.start()
        deadline = time.monotonic() + 30
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.05)
        action()
        worker.join()
        return result[0]

    def reset(self):
        for tuner in range(1, len(self.controls) + 1):
            self.control(tuner, "reset")

    def received(self, tuner):
        return bytes.fromhex(self.control(tuner, "received"))


class Session(Tuners):
    """Two simulated serial tuners of `tunersim run --wine --host`, listed by the driver's
    registry key in its prefix.

    The cases below use only run, control, reset, received and text, and the folder of the
    build's binaries: the Linux session (tests/linux/tunerctl_test.py, tunerctl over a mocked
    device tree) runs the serial, usage and terminal cases with its own line ends."""
    eol = "\r\n"  # a Windows program's lines end in CR LF
    usb = True  # --usb works here
    without_waiting = False  # True: leave out the cases that wait out 35 s time-outs
    # What --tuner takes besides a number here, as its bad usage says; an address of the other
    # platform's form; one of this platform's where no tuner is ever plugged in.
    address_form = "a port as tunerctl list shows it (such as COM11)"
    foreign_address = "1-1:1.0"
    empty_socket = "COM19"

    def text(self, lines):
        """The bytes of `lines` (LF-separated UTF-8 text) as the program writes them."""
        return lines.replace("\n", self.eol).encode("utf-8")

    def __init__(self, build, work):
        Tuners.__init__(self)
        if "WINEPREFIX" not in os.environ:
            sys.exit("%s: no WINEPREFIX: run me inside 'tunersim run --wine --host'"
                     % os.path.basename(sys.argv[0]))
        self.build, self.work = build, work
        self.bin = os.path.join(build, "bin")
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LANG="ja_JP.UTF-8")
        self.env.pop("KIVASIM_SETUP", None)
        self.env.pop("KIVASIM_CALL_LOG", None)

    def tunerctl_command(self):
        """tunerctl as a program that tunerctl starts: found beside the running one."""
        return "tunerctl.exe"

    def not_runnable(self):
        """A file that is there but is no program (126 as PROGRAM), as the program names it."""
        path = os.path.join(self.work, "notes.exe")
        with open(path, "w") as f:
            f.write("not a program\n")
        return "Z:" + path.replace("/", "\\")

    def import_registry(self, tuners, driver=True, present=None):
        """The driver's registry entries as `tunersim run` writes them, for `tuners` ports from
        COM11 (without `driver`, none; `present`: the tuners it lists, by default all), imported
        into the prefix."""
        reg = os.path.join(self.work, "driver.reg")
        with open(reg, "w", newline="") as f:
            f.write(tunersim.registry_file(tuners, driver, present))
        with open(os.path.join(self.work, "reg.log"), "ab") as noise:
            subprocess.check_call(["wine", "reg", "import", "Z:" + reg.replace("/", "\\")],
                                  env=self.env, stdin=subprocess.DEVNULL, stdout=noise,
                                  stderr=noise)

    def unplug(self, tuner, listing_first=False):
        """The tuner leaves as a loose cable takes it: its port goes, and the driver lists only
        the other tuner, which moves up to its place (with `listing_first`, the driver's list
        changes first: the import takes a moment, and a case that needs the list changed once
        the port has gone asks for it)."""
        present = [t for t in (1, 2) if t != tuner]
        if listing_first:
            self.import_registry(2, present=present)
        self.control(tuner, "unplug")
        if not listing_first:
            self.import_registry(2, present=present)

    def plug(self, tuner):
        self.control(tuner, "plug")
        self.import_registry(2)

    def run(self, args, folder=None, env=None, stdout_tty=False, stderr_tty=False, launch=(),
            watch=None):
        """Runs tunerctl.exe (through the command `launch`, when given); returns (exit status,
        stdout bytes, stderr bytes). `watch` is called with what the terminals have shown, by
        stream name, whenever more comes."""
        exe = os.path.join(folder or self.bin, "tunerctl.exe")
        files = {}
        ttys = {}
        streams = {}
        for name, tty in (("out", stdout_tty), ("err", stderr_tty)):
            if tty:
                master, slave = pty.openpty()
                ttys[name] = master
                streams[name] = slave
            else:
                files[name] = os.path.join(self.work, "run.%s" % name)
                streams[name] = open(files[name], "wb")
        process = subprocess.Popen(list(launch) + ["wine", exe] + args,
                                   env=dict(self.env, **(env or {})),
                                   stdin=subprocess.DEVNULL, stdout=streams["out"],
                                   stderr=streams["err"], cwd=self.work)
        for name, stream in streams.items():
            if name in ttys:
                os.close(stream)
            else:
                stream.close()
        got = {name: b"" for name in ttys}
        # A terminal is read until its last holder closes it (EIO), or, since wine's console
        # helper may hold it a little longer, until it has been quiet for a second after the
        # program ended.
        open_ttys = dict(ttys)
        quiet_since_exit = 0
        while open_ttys and quiet_since_exit < 10:
            ready = select.select(list(open_ttys.values()), [], [], 0.1)[0]
            for name, master in list(open_ttys.items()):
                if master not in ready:
                    continue
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    chunk = b""
                got[name] += chunk
                if not chunk:
                    del open_ttys[name]
                elif watch:
                    watch(got)
            if process.poll() is not None and not ready:
                quiet_since_exit += 1
        process.wait()
        for master in ttys.values():
            os.close(master)
        for name, path in files.items():
            got[name] = open(path, "rb").read()
        return process.returncode, got["out"], got["err"]


def console_text(raw):
    """What a terminal shows of wine's console output: escape sequences and CRs taken out."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", raw).replace(b"\r", b"")
    return text.decode("utf-8", "replace")


class Checks:
    def __init__(self):
        self.failed = 0
        self.passed = 0
        self.seen = set()  # (exit status, JSON error or None) of every run

    def expect(self, title, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok   %s" % title)
        else:
            self.failed += 1
            print("FAIL %s %s" % (title, detail))

    def run(self, session, title, args, status, out=None, err=b"", json_out=None, **kwargs):
        """One run: its exit status, standard output (bytes, or a parsed JSON object) and
        standard error compared exactly."""
        got_status, got_out, got_err = session.run(args, **kwargs)
        self.seen.add((got_status, error_of(got_out, got_err)))
        problems = []
        if got_status != status:
            problems.append("exit %d, expected %d" % (got_status, status))
        if json_out is not None:
            try:
                lines = got_out.split(session.eol.encode())
                parsed = json.loads(got_out.decode("utf-8"))
                if len(lines) != 2 or lines[1] != b"" or parsed != json_out:
                    problems.append("stdout %r, expected %r on one line" % (got_out, json_out))
            except ValueError as e:
                problems.append("stdout %r is not JSON: %s" % (got_out, e))
        elif out is not None and got_out != out:
            problems.append("stdout %r, expected %r" % (got_out, out))
        if err is not None and got_err != err:
            problems.append("stderr %r, expected %r" % (got_err, err))
        self.expect("%s: tunerctl %s" % (title, " ".join(args)), not problems,
                    "; ".join(problems))
        return got_status, got_out, got_err


def error_of(*streams):
    """The "error" of the JSON error object among the lines of `streams` (standard output; with
    -- PROGRAM, standard error), or None."""
    for line in b"\n".join(streams).splitlines():
        try:
            error = json.loads(line.decode("utf-8")).get("error")
        except (ValueError, AttributeError):
            continue
        if error:
            return error
    return None


def page_exit_statuses():
    """doc/tunerctl.md's table of exit statuses: {status: set of JSON errors}."""
    page = open(os.path.join(ROOT, "doc", "tunerctl.md"), encoding="utf-8").read()
    table = re.search(r"\| Exit status \|.*?\n\|[-|]+\n((?:\|.*\n)+)", page)
    rows = {}
    for line in table.group(1).splitlines() if table else []:
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        rows[int(cells[0])] = set(re.findall(r"`([a-z-]+)`", cells[2]))
    return rows


def page_cases(s, c, every_status=True):
    """Every exit status on the page is the program's: each was given in this run (unless not
    `every_status`: a run of some of the groups), and each run's status and JSON error stand in
    the same row of the page's table."""
    rows = page_exit_statuses()
    c.expect("doc/tunerctl.md has a table of exit statuses", rows, "no table found")
    for status, errors in sorted(rows.items()) if every_status else []:
        c.expect("exit status %d of the page was given in this run" % status,
                 any(seen == status for seen, _ in c.seen), sorted(c.seen, key=str))
    for status, error in sorted(c.seen, key=str):
        c.expect("exit status %d (%s) is on the page" % (status, error),
                 status in rows and (error is None or error in rows[status]),
                 "row %s" % rows.get(status))


def serial_cases(s, c):
    s.reset()
    c.run(s, "version", ["--version"], 0, s.text("tunerctl %s\n" % VERSION))
    code, help_text, _ = c.run(s, "help", ["--help"], 0, None)
    c.expect("help begins with the usage", help_text.startswith(s.text(usage(s))))
    if s.usb:
        readme = open(os.path.join(ROOT, "doc", "tunerctl.md"), encoding="utf-8").read()
        shown = re.search(r"```\n\$ tunerctl --help\n(.*?)```", readme, re.S)
        c.expect("doc/tunerctl.md shows the --help output as it is",
                 shown is not None and s.text(shown.group(1)) == help_text)
    else:
        c.expect("the help offers no --usb", b"--usb" not in help_text)

    c.run(s, "count", ["count"], 0, s.text("tuners: 2\n"))
    c.run(s, "count", ["--json", "count"], 0, json_out={"tuners": 2})

    # Power: the simulator's state shows the command arrived.
    c.run(s, "power", ["--tuner", "2", "power", "off"], 0, s.text(s.who(2) + ": power off\n"))
    c.expect("tuner 2 is off", "power=off" in s.control(2, "state"))
    # Off is a status; a name asked of an off tuner says how to switch it on.
    c.run(s, "status of a tuner that is off", ["--tuner", "2", "status"], 0,
          s.text(s.who(2) + ": power off, signal not locked\n"))
    c.run(s, "status of a tuner that is off", ["--tuner", "2", "--json", "status"], 0,
          json_out=s.fields(2, power=False, locked=False))
    off = ("%s: the tuner is switched off; switch it on first (tunerctl --tuner %s power on)"
           % (s.who(2), s.address(2)))
    c.run(s, "name of a tuner that is off", ["--tuner", "2", "--json", "name"], 1,
          err=s.text("tunerctl: %s\n" % off),
          json_out=s.fields(2, error="power-off", message=off, port=s.port(2),
                            function="VARNEL_GetProgramName", result=-6))
    c.run(s, "power", ["--json", "--tuner=2", "power", "on"], 0,
          json_out=s.fields(2, power=True))
    c.expect("tuner 2 is on", "power=on" in s.control(2, "state"))
    c.run(s, "status", ["--tuner", "2", "status"], 0,
          s.text(s.who(2) + ": power on, signal locked\n"))
    s.control(2, "set ber 1000")
    c.run(s, "status", ["status", "--tuner", "2", "--json"], 0,
          json_out=s.fields(2, power=True, locked=False))
    c.expect("tuner 1 untouched", s.received(1) == b"")

    # Channels: each key as the tuner received it, and the programme it then shows.
    s.reset()
    c.run(s, "name", ["name"], 0, s.text("%s: channel 011 %s\n" % (s.who(1), FIRST_NAME)))
    c.run(s, "name", ["name", "--json"], 0, json_out=s.fields(1, channel=11, name=FIRST_NAME))
    # Each step runs twice (a human line, then JSON): two steps up, two down.
    steps = [
        (["channel", "5"], s.who(1) + ": channel 5 selected", {"channel": 5}, b"REMOTE 12\r",
         "051 ドラマ「海の街」"),
        (["channel", "up"], s.who(1) + ": channel up", {"channel": "up"}, b"REMOTE 23\r",
         "071 サッカー中継"),
        (["channel", "down"], s.who(1) + ": channel down", {"channel": "down"}, b"REMOTE 26\r",
         "051 ドラマ「海の街」"),
        (["channel", "bs"], s.who(1) + ": network bs selected", {"network": "bs"}, b"REMOTE 2\r",
         "101 BSニュース"),
        (["channel", "12"], s.who(1) + ": channel 12 selected", {"channel": 12}, b"REMOTE 19\r",
         "222 BS能楽堂"),
        (["channel", "dtt"], s.who(1) + ": network dtt selected", {"network": "dtt"}, b"REMOTE 5\r",
         "051 ドラマ「海の街」"),
    ]
    for args, human, fields, key, shows in steps:
        for json_flag in (False, True):
            s.control(1, "clear")
            if json_flag:
                c.run(s, "channel", ["--json"] + args, 0, json_out=s.fields(1, **fields))
            else:
                c.run(s, "channel", args, 0, s.text(human + "\n"))
            c.expect("tuner 1 received %r" % key, s.received(1) == key, repr(s.received(1)))
        c.run(s, "name after " + " ".join(args), ["name"], 0,
              s.text("%s: channel %s\n" % (s.who(1), shows)))

    # A tuner that is not there: nothing on standard output but the error object of --json.
    c.run(s, "no third tuner", ["--tuner", "3", "channel", "1"], 1, b"",
          s.text("tunerctl: tuner 3: no such tuner, 2 found\n"))
    c.run(s, "no third tuner", ["--json", "--tuner", "3", "name"], 1,
          err=s.text("tunerctl: tuner 3: no such tuner, 2 found\n"),
          json_out={"tuner": 3, "error": "no-such-tuner",
                    "message": "tuner 3: no such tuner, 2 found",
                    "function": "VARNEL_GetProgramName", "result": -6})


def usage_cases(s, c):
    s.reset()
    for args, problem in [
        (["switch", "5"], "unknown command 'switch'"),
        (["channel", "13"], "channel takes 1..12, up, down, dtt or bs, not '13'"),
        (["--tuner", "0", "status"], "--tuner takes a number from 1 up, not '0'"),
        (["--tuner", "two", "status"],
         "--tuner takes a number from 1 up or %s, not 'two'" % s.address_form),
        (["--tuner", s.foreign_address, "status"],
         "--tuner takes a number from 1 up or %s, not '%s'" % (s.address_form,
                                                               s.foreign_address)),
        (["--tuner=", "status"], "--tuner needs a number or an address, not an empty word"),
        (["power"], "power needs on or off"),
        ([], "no command given"),
        (["tune", "011"], "tune takes the remote-control button 1..12, not a channel number "
                          "('011'); tunerctl name shows the channel number on air"),
        (["channel", "05"], "channel takes the remote-control button 1..12, not a channel number "
                            "('05'); tunerctl name shows the channel number on air"),
        (["--wait", "-1", "tune", "5"],
         "--wait takes a whole number of seconds from 0 up, not '-1'"),
        (["tune", "5", "--expect", "abc"],
         "--expect takes a channel number as name shows it (such as 051), not 'abc'"),
        (["tune", "5", "--"], "-- needs the program to start after tune"),
    ]:
        c.run(s, "bad usage", args, 2, b"", s.text("tunerctl: %s\n%s" % (problem, usage(s))))
    c.run(s, "bad usage with -- PROGRAM: the line alone", ["tune", "--", "recorder"], 125, b"",
          s.text("tunerctl: tune needs 1..12, up, down, dtt or bs\n"))
    c.expect("bad usage sends nothing to the tuners", s.received(1) + s.received(2) == b"")


def usb_cases(s, c):
    log = os.path.join(s.work, "kivactl-calls.txt")

    def usb(title, args, status, out=None, err=b"", json_out=None, setup="", keys=None):
        if os.path.exists(log):
            os.remove(log)
        env = {"KIVASIM_SETUP": setup, "KIVASIM_CALL_LOG": log}
        c.run(s, title, ["--usb"] + args, status, out, err, json_out, env=env)
        if keys is not None:
            calls = open(log).read() if os.path.exists(log) else ""
            sent = re.findall(r"KivaDevCtrl_SendRemoteCommand 0 (0x[0-9A-F]+)", calls)
            c.expect("kivactl was sent %s" % keys, sent == keys, "sent %s" % sent)

    usb("usb count", ["count"], 0, s.text("tuners: 1\n"))
    usb("usb count", ["count", "--json"], 0, json_out={"tuners": 3}, setup="count=3")
    usb("usb power", ["power", "off"], 0, s.text("tuner 1: power off\n"))
    usb("usb power", ["--json", "power", "on"], 0, json_out={"tuner": 1, "power": True})
    usb("usb channel", ["channel", "12"], 0, s.text("tuner 1: channel 12 selected\n"),
        keys=["0x1F43"])
    usb("usb channel", ["--json", "channel", "down"], 0,
        json_out={"tuner": 1, "channel": "down"}, keys=["0x1F4A"])
    usb("usb has no network keys", ["channel", "dtt"], 1, b"",
        s.text("tunerctl: tuner 1: OSTRIN_SetChannel failed with -5 (a USB tuner has no network "
             "keys)\n"), keys=[])
    reply = ("CHANNEL:101\r\nPROGRAM:BSニュース\r\nOK\r\n").encode("cp932").hex()
    usb("usb name", ["name"], 0, s.text("tuner 1: channel 101 BSニュース\n"),
        setup="reply=" + reply)
    usb("usb name", ["name", "--json"], 0,
        json_out={"tuner": 1, "channel": 101, "name": "BSニュース"}, setup="reply=" + reply)
    usb("usb status", ["status"], 0, s.text("tuner 1: power on, signal locked\n"))
    usb("usb status", ["--json", "status"], 0,
        json_out={"tuner": 1, "power": True, "locked": False}, setup="status=128")
    usb("usb name, signal not locked", ["name"], 1, b"",
        s.text("tunerctl: tuner 1: OSTRIN_GetProgramName failed with -6\n"), setup="status=128")
    usb("usb without a device", ["status"], 1, b"",
        s.text("tunerctl: tuner 1: OSTRIN_GetStatus failed with -2 (no USB tuner attached)\n"),
        setup="count=0")
    usb("usb tuner 5", ["--tuner", "5", "power", "on"], 1, b"",
        s.text("tunerctl: tuner 5: OSTRIN_SetPower failed with -1 (no such tuner, or it could not "
             "be opened)\n"))
    usb("usb count fails", ["count"], 1, b"",
        s.text("tunerctl: OSTRIN_GetCount failed with -8\n"), setup="fail=DevCtrl_GetEnumDevice:-1")


def bridge_cases(s, c):
    """The x86_64 build: --usb through ostrin's 32-bit helper. A folder laid out as the package and
    a user would: tunerctl.exe, the 64-bit ostrin.dll, ostrin32host.exe and the 32-bit kivactl
    stand-in beside them, which the helper loads and sets up from KIVASIM_SETUP."""
    if not s.win32_bin:
        return
    helper = os.path.join(s.win32_bin, "ostrin32host.exe")
    c.expect("the win32 build's ostrin32host.exe is there", os.path.isfile(helper),
             helper + " is missing: build the win32 preset first")
    if not os.path.isfile(helper):
        return
    path = os.path.join(s.work, "bridge")
    os.makedirs(path, exist_ok=True)
    for f in ("tunerctl.exe", "varnel.dll", "ostrin.dll"):
        shutil.copy(os.path.join(s.bin, f), path)
    for f in ("ostrin32host.exe", "kivactl.dll"):
        shutil.copy(os.path.join(s.win32_bin, f), path)
    log = os.path.join(s.work, "bridge-calls.txt")

    def usb(title, args, status, out=None, err=b"", json_out=None, setup=""):
        if os.path.exists(log):
            os.remove(log)
        env = {"KIVASIM_SETUP": setup, "KIVASIM_CALL_LOG": log}
        c.run(s, title, ["--usb"] + args, status, out, err, json_out, env=env, folder=path)
        calls = open(log).read() if os.path.exists(log) else ""
        c.expect("%s: the helper's 32-bit kivactl was called" % title, calls != "",
                 "no call log from the helper's kivactl.dll")
        return calls

    usb("bridge count", ["count"], 0, s.text("tuners: 3\n"), setup="count=3")
    calls = usb("bridge channel", ["channel", "12"], 0, s.text("tuner 1: channel 12 selected\n"))
    c.expect("bridge channel: key 0x1F43 sent", "KivaDevCtrl_SendRemoteCommand 0 0x1F43" in calls,
             calls)
    reply = ("CHANNEL:101\r\nPROGRAM:BSニュース\r\nOK\r\n").encode("cp932").hex()
    usb("bridge name", ["name"], 0, s.text("tuner 1: channel 101 BSニュース\n"),
        setup="reply=" + reply)
    usb("bridge status", ["--json", "status"], 0,
        json_out={"tuner": 1, "power": True, "locked": False}, setup="status=128")
    usb("bridge without a device", ["status"], 1, b"",
        s.text("tunerctl: tuner 1: OSTRIN_GetStatus failed with -2 (no USB tuner attached)\n"),
        setup="count=0")


def missing_library_cases(s, c):
    # Folders in the build tree holding only some of the files.
    def folder(name, files):
        path = os.path.join(s.work, name)
        os.makedirs(path, exist_ok=True)
        for f in files:
            shutil.copy(os.path.join(s.bin, f), path)
        return path

    s.reset()
    no_ostrin = folder("no-ostrin", ["tunerctl.exe", "varnel.dll", "kivactl.dll"])
    no_kivactl = folder("no-kivactl", ["tunerctl.exe", "varnel.dll", "ostrin.dll"])
    c.run(s, "ostrin.dll missing", ["--usb", "count"], 1, b"",
          s.text("tunerctl: --usb needs ostrin.dll beside tunerctl.exe; it is missing (error 126)\n"),
          folder=no_ostrin)
    missing = ("--usb needs kivactl.dll, the USB tuner's device-control library, beside ostrin.dll "
               "or on the DLL search path; it is missing (error 126)")
    if s.win32_bin:  # the x86_64 ostrin.dll loads without it; its helper is missing first
        missing = "--usb: no ostrin32host.exe beside ostrin.dll"
    c.run(s, "kivactl.dll missing", ["--usb", "--json", "status"], 1,
          err=s.text("tunerctl: %s\n" % missing),
          json_out={"tuner": 1, "error": "no-library", "message": missing}, folder=no_kivactl)
    for name, path in (("ostrin.dll", no_ostrin), ("kivactl.dll", no_kivactl)):
        c.run(s, "serial tuners without %s" % name, ["count"], 0, s.text("tuners: 2\n"),
              folder=path)


def terminal_cases(s, c):
    # The console path: the name reaches a terminal as its characters, through wine's console.
    s.reset()
    status, out, _ = s.run(["name"], stdout_tty=True)
    c.expect("name on a console", status == 0 and
             "%s: channel 011 %s\n" % (s.who(1), FIRST_NAME) in console_text(out), repr(out))

    # A slow answer: the notice only when standard error is a terminal.
    notice = "tunerctl: %s: still waiting for VARNEL_SetChannel...\n" % s.who(1)
    s.control(1, "behave delay 3000")
    c.run(s, "slow tuner, stderr a file", ["channel", "2"], 0,
          s.text(s.who(1) + ": channel 2 selected\n"), b"")
    status, out, err = s.run(["channel", "3"], stderr_tty=True)
    c.expect("slow tuner, stderr a terminal: notice, then the result",
             status == 0 and out == s.text(s.who(1) + ": channel 3 selected\n") and
             console_text(err) == notice, "exit %d, %r, %r" % (status, out, err))

    if s.without_waiting:
        print("     the silent tuner's two 35 s time-outs run on the product (i686) only")
        return

    # A silent tuner: one real 35 s time-out, which the port's record of the exchange tells.
    s.control(1, "behave silent")
    start = time.monotonic()
    status, out, err = s.run(["channel", "4"], stderr_tty=True)
    elapsed = time.monotonic() - start
    c.expect("silent tuner: the notice, then the failure after the time-out, the time waited",
             # (wine's console breaks a line at its 80th column: the lines are compared joined)
             status == 1 and out == b"" and re.fullmatch(
                 re.escape(notice.replace("\n", "") + "tunerctl: " + s.who(1) + ": the tuner did "
                           "not answer: waited 35 s, one exchange of 35 s; check that it is "
                           "plugged in and powered; the key may have reached the tuner (tunerctl "
                           "--tuner %s name shows what is on air)" % s.address(1)),
                 console_text(err).replace("\n", "")) is not None,
             "exit %d, %r, %r" % (status, out, err))
    print("     the silent tuner's call took %.1f s" % elapsed)

    # The library reports a power switch done whether the tuner answered or not; the tuner's
    # status confirms it, and a silent one's cannot be read: exit status 3, error "unconfirmed".
    # A 35 s time-out for the switch, two for the status: all three counted.
    status, out, err = s.run(["--json", "power", "off"])
    c.expect("silent tuner: power off sent but not confirmed",
             status == 3 and re.fullmatch(
                 re.escape('{"tuner":1,"address":"%s","error":"unconfirmed","message":"%s: '
                           % (s.address(1), s.who(1))) +
                 r'power off sent, but its power state could not be read: the tuner did not '
                 r'answer: waited 105 s, 3 exchanges of 35 s each; check that it is plugged in '
                 r'and powered","port":"%s","function":"VARNEL_SetPower","result":0\}'
                 % re.escape(s.current_port(1)) + s.eol, out.decode()) is not None and
             err.decode().replace("\r", "") == "tunerctl: %s\n" % json.loads(out)["message"],
             "exit %d, %r, %r" % (status, out, err))

    # A switch answered after the reply time: its late reply comes in place of the status's, so
    # the power state read is none, and the account says the tuner answered late (from the
    # exchanges, as the port recorded them).
    s.reset()
    s.control(1, "fault late")
    c.run(s, "a switch answered late", ["tune", "5"], 3, b"",
          s.text("tunerctl: %s: power on sent, but its power state could not be read: the tuner "
                 "answered late: a reply came after its exchange had given up (waited 35 s, one "
                 "exchange of 35 s), in place of the next one; check that it is plugged in and "
                 "powered; no key sent\n" % s.who(1)))


def confirm_cases(s, c):
    """What the tuner itself confirms: a power switch by its status afterwards, a tune by the
    channel it then shows; and tune -- PROGRAM, which runs a program in tunerctl's place (here
    tunerctl itself, which every session can start)."""
    s.reset()
    s.control(2, "set power off")
    s.control(2, "set switch ignore")
    stays_off = s.who(2) + ": power on sent, but the tuner says its power is off"
    c.run(s, "a switch answered, the tuner still off", ["--tuner", "2", "power", "on"], 3, b"",
          s.text("tunerctl: %s\n" % stays_off))
    c.run(s, "a switch answered, the tuner still off", ["--json", "--tuner", "2", "power", "on"],
          3, err=s.text("tunerctl: %s\n" % stays_off),
          json_out=s.fields(2, error="unconfirmed", message=stays_off,
                            function="VARNEL_SetPower", result=0))
    s.control(2, "clear")
    c.run(s, "tune on a tuner that stays off", ["--tuner", "2", "tune", "5"], 3, b"",
          s.text("tunerctl: %s (asked 6 times); no key sent\n" % stays_off))
    c.expect("tune asked the status 6 times, and sent no key to a tuner that stays off",
             s.received(2) == b"SETPOWER on\r" + b"GETSTAT\r" * 12, repr(s.received(2)))

    # A tuner that takes 1.5 s to start: off in its status, keys ignored, until then. tune asks
    # again, and sends its key once the tuner says it is on.
    s.control(1, "set power off")
    s.control(1, "set start 1500")
    c.run(s, "tune on a tuner slow to start", ["tune", "7"], 0,
          s.text(s.who(1) + ": power on, channel 7 selected; on air: 071 サッカー中継\n"))
    sent = s.received(1)
    c.expect("tune on a tuner slow to start: asked again, then one key that took",
             sent.startswith(b"SETPOWER on\rGETSTAT\rGETSTAT\rGETSTAT\rGETSTAT\r") and
             sent.endswith(b"GETSTAT\rREMOTE 14\rGETSTAT\r") and sent.count(b"REMOTE") == 1 and
             "button=7 " in s.control(1, "state"), repr(sent))
    s.control(1, "set start 0")
    s.control(1, "clear")

    s.control(1, "set power off")
    c.run(s, "tune says what is on air", ["tune", "5"], 0,
          s.text(s.who(1) + ": power on, channel 5 selected; on air: 051 ドラマ「海の街」\n"))
    c.run(s, "tune says what is on air", ["--json", "tune", "bs", "--expect", "101"], 0,
          json_out=s.fields(1, power=True, network="bs",
                            onAir={"channel": 101, "name": "BSニュース"}))
    c.run(s, "tune --expect another channel", ["tune", "dtt", "--expect", "061"], 5, b"",
          s.text("tunerctl: %s: the tuner took the key, but the tuner shows channel 051 "
                 "ドラマ「海の街」, not the 061 expected\n" % s.who(1)))
    s.control(1, "faults noprogram")  # its status without the programme line, ten times over
    c.run(s, "tune: the key taken, the name unreadable", ["tune", "up"], 0,
          s.text(s.who(1) + ": power on, channel up; what is on air could not be read "
                 "(VARNEL_GetProgramName failed with -6)\n"))
    s.control(1, "faults normal")

    # tune -- PROGRAM: the program's output alone on standard output, tunerctl's words on
    # standard error, the program's exit status passed on; a failed tune starts nothing.
    program = s.tunerctl_command()
    c.run(s, "tune -- PROGRAM", ["tune", "3", "--", program, "--version"], 0,
          s.text("tunerctl %s\n" % VERSION),
          s.text(s.who(1) + ": power on, channel 3 selected; on air: 031 きょうの料理\n"))
    c.run(s, "tune -- PROGRAM passes its exit status on",
          ["tune", "4", "--", program, "--tuner", "3", "status"], 1, b"",
          s.text(s.who(1) + ": power on, channel 4 selected; on air: 041 天気予報\n"
                 "tunerctl: tuner 3: no such tuner, 2 found\n"))
    # With PROGRAM and no --expect, what is on air is read once: a name the tuner does not give
    # costs one GETSTAT, not the library's ten attempts, before PROGRAM starts.
    s.control(1, "clear")
    s.control(1, "faults noprogram")
    c.run(s, "tune -- PROGRAM reads what is on air once", ["tune", "6", "--", program,
                                                            "--version"], 0,
          s.text("tunerctl %s\n" % VERSION),
          s.text(s.who(1) + ": power on, channel 6 selected; what is on air could not be read "
                 "(VARNEL_GetProgramName failed with -6)\n"))
    c.expect("tune -- PROGRAM reads what is on air once: one GETSTAT after the key",
             s.received(1).endswith(b"REMOTE 13\rGETSTAT\r") and
             s.received(1).count(b"GETSTAT") == 3, repr(s.received(1)))
    s.control(1, "faults normal")

    # Under -- PROGRAM tunerctl's own failures are 125 (as env(1)'s), a bad usage one line;
    # PROGRAM is looked up before the tuner is sent anything: 127 not found, 126 not runnable.
    s.control(1, "clear")
    c.run(s, "a failed tune starts nothing", ["--tuner", "3", "tune", "4", "--", program,
                                              "--version"], 125, b"",
          s.text("tunerctl: tuner 3: no such tuner, 2 found\n"))
    c.run(s, "bad usage under -- PROGRAM: its one line", ["tune", "011", "--", program], 125, b"",
          s.text("tunerctl: tune takes the remote-control button 1..12, not a channel number "
                 "('011'); tunerctl name shows the channel number on air\n"))
    status, out, err = c.run(s, "a program that cannot be found",
                             ["--json", "tune", "5", "--", "no-such-program-here"], 127, None,
                             None)
    c.expect("a program that cannot be found: its JSON error",
             out == b"" and error_of(err) == "not-started", repr((out, err)))
    notes = s.not_runnable()
    status, out, err = c.run(s, "a program that cannot be run", ["tune", "5", "--", notes], 126,
                             b"", None)
    c.expect("a program that cannot be run: its line", err.startswith(s.text(
        "tunerctl: %s: %s cannot be run: " % (s.who(1), notes))) and
        err.endswith(s.text("; nothing sent to the tuner\n")), repr(err))
    c.expect("a program not found or not runnable: nothing sent to the tuner",
             s.received(1) == b"", repr(s.received(1)))


def job_cases(s, c):
    """Windows: tune -- PROGRAM runs PROGRAM as a child in a job, so that ending tunerctl ends
    PROGRAM too (a server stops its command so). PROGRAM here is a tunerctl whose key tuner 2
    never answers (the call would wait out its 35 s reply time); the test ends the first tunerctl
    while the second waits. (A reply held back instead would come when a later case talks to the
    tuner.)"""
    s.reset()
    s.control(2, "behave silent")
    command = ["--tuner", "2", "channel", "4"]
    waiting = " ".join([s.tunerctl_command()] + command)
    process = subprocess.Popen(["wine", os.path.join(s.bin, "tunerctl.exe"), "tune", "5", "--",
                                s.tunerctl_command()] + command, env=s.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=s.work)

    def running():
        # This session's own: another build's test may run the same command in its own prefix.
        listed = subprocess.run(["pgrep", "-af", "tunerctl"], capture_output=True, text=True)
        return [line for line in listed.stdout.splitlines() if line.split(" ", 1)[1] == waiting
                and in_prefix(int(line.split(" ", 1)[0]), s.env["WINEPREFIX"])]

    deadline = time.monotonic() + 30
    while s.received(2) == b"" and time.monotonic() < deadline:
        time.sleep(0.1)
    c.expect("tune -- PROGRAM: the program runs", s.received(2) == b"REMOTE 11\r" and running(),
             repr(s.received(2)))
    process.terminate()
    process.wait()
    deadline = time.monotonic() + 10
    while running() and time.monotonic() < deadline:
        time.sleep(0.1)
    c.expect("tune -- PROGRAM: the program ends when tunerctl is ended", not running(), running())
    s.control(2, "behave normal")


def in_prefix(pid, prefix):
    """Whether process `pid` runs in the wine prefix `prefix` (its WINEPREFIX says so)."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0")
    except OSError:
        return False


def unicode_path_cases(s, c):
    """Windows: tunerctl takes its command line as UTF-16, so that PROGRAM in a folder whose name
    is outside the code page (here 932, which has no é or ü) is started as it is named."""
    s.reset()
    folder = os.path.join(s.work, "capture-éü")
    os.makedirs(folder, exist_ok=True)
    for f in ("tunerctl.exe", "varnel.dll"):
        shutil.copy(os.path.join(s.bin, f), folder)
    program = "Z:" + os.path.join(folder, "tunerctl.exe").replace("/", "\\")
    c.run(s, "PROGRAM in a folder outside the code page", ["tune", "3", "--", program,
                                                           "--version"], 0,
          s.text("tunerctl %s\n" % VERSION),
          s.text(s.who(1) + ": power on, channel 3 selected; on air: 031 きょうの料理\n"))


def not_plugged_in(place):
    return "tuner (%s): not plugged in; tunerctl list shows where the tuners are" % place


def unplug_cases(s, c):
    """Tuner 1 unplugged for a moment, as a loose cable or a hub reset does, while a recorder
    changes its channel: by its address the command fails and reaches no tuner; by number it goes
    to the tuner now first, whose line names it."""
    s.reset()
    a1, a2 = s.address(1), s.address(2)
    s.unplug(1)
    try:
        line = not_plugged_in(s.place(1))
        c.run(s, "unplugged, by address", ["--tuner", a1, "channel", "9"], 4, b"",
              s.text("tunerctl: %s\n" % line))
        c.run(s, "unplugged, by address", ["--json", "--tuner", a1, "tune", "9"], 4,
              err=s.text("tunerctl: %s\n" % line),
              json_out={"address": a1, "error": "not-plugged-in", "message": line})
        c.expect("unplugged, by address: no tuner received anything",
                 s.received(1) + s.received(2) == b"", repr(s.received(2)))
        c.run(s, "unplugged, by number", ["--tuner", "1", "channel", "9"], 0,
              s.text("tuner 1 (%s): channel 9 selected\n" % s.place(2)))
        c.expect("unplugged, by number: the key went to the tuner now first",
                 s.received(2) == b"REMOTE 16\r", repr(s.received(2)))
        s.control(2, "clear")
        c.run(s, "the other tuner by its address", ["--json", "--tuner", a2, "tune", "3"], 0,
              json_out={"tuner": 1, "address": a2, "power": True, "channel": 3,
                        "onAir": {"channel": 31, "name": "きょうの料理"}})
        c.expect("the other tuner by its address: it took the key",
                 s.received(2) == b"SETPOWER on\rGETSTAT\rGETSTAT\rREMOTE 10\rGETSTAT\r",
                 repr(s.received(2)))
    finally:
        s.plug(1)
    c.run(s, "plugged in again", ["--tuner", a1, "channel", "9"], 0,
          s.text(s.who(1) + ": channel 9 selected\n"))
    c.expect("plugged in again: tuner 1 took the key", s.received(1) == b"REMOTE 16\r")
    line = not_plugged_in(s.place_of(s.empty_socket))
    c.run(s, "never plugged in", ["--json", "--tuner", s.empty_socket, "status"], 4,
          err=s.text("tunerctl: %s\n" % line),
          json_out={"address": s.empty_socket, "error": "not-plugged-in", "message": line})


def gone_cases(s, c):
    """A tuner unplugged during its call: its failure names its own port, by address and by
    number. (Under wine each call waits out its reply time: a vanished port reads as silence.)"""
    # Unplugged while its status is asked: the reply held back until the tuner has gone.
    for args in (["--tuner", s.address(1), "status"], ["status"]):
        s.reset()
        port = s.current_port(1)
        s.control(1, "behave delay 5000")
        status, out, err = s.run_while(args, lambda: s.received(1) != b"", lambda: s.unplug(1))
        s.plug(1)
        gone = re.escape("tunerctl: %s: %s is gone (" % (s.who(1), port)) + r".+" + \
            re.escape("); was the tuner unplugged?" + s.eol)
        c.expect("unplugged during its call, %s: gone, its own port named" % " ".join(args),
                 status == 1 and out == b"" and re.fullmatch(gone.encode(), err) is not None,
                 "exit %d, %r, %r" % (status, out, err))
        c.expect("unplugged during its call: the other tuner untouched", s.received(2) == b"")


def unplug_during_tune_cases(s, c):
    """Tuner 1 unplugged just after it has taken its power switch, during a tune by number: the
    command holds that tuner's port from its first step to its last, so the status, the key and
    the name never reach the tuner that moves up to its place, and the failure names its own
    port."""
    s.reset()
    port = s.current_port(1)
    s.control(1, "set power off")
    s.control(1, "behave delay 8000")  # the switch's reply held back until the tuner has gone
    status, out, err = s.run_while(["--tuner", "1", "tune", "5"],
                                   lambda: s.received(1) == b"SETPOWER on\r",
                                   lambda: s.unplug(1, listing_first=True))
    s.plug(1)
    gone = re.escape("tunerctl: %s: power on sent, but its power state could not be read: %s is "
                     "gone (" % (s.who(1), port)) + r".+" + \
        re.escape("); was the tuner unplugged?; no key sent" + s.eol)
    c.expect("unplugged after its switch, tune by number: unconfirmed, its own port gone",
             status == 3 and out == b"" and re.fullmatch(gone.encode(), err) is not None,
             "exit %d, %r, %r" % (status, out, err))
    c.expect("unplugged after its switch: nothing reached the tuner that moved up",
             s.received(2) == b"", repr(s.received(2)))


def run_groups(session, groups, only, page=False, leave_out=()):
    """Runs the named groups of cases (only the one called `only`, when given; not those in
    `leave_out`) in one session, prints the count and returns the exit status. With `page`, the
    run ends with the statuses and JSON errors it gave held to the page's table, and a run
    without `only` with the page's exit statuses held to those it gave. Prints the time each
    group took (a figure, not a check)."""
    checks = Checks()
    for name, group in groups:
        if only in (None, name) and name not in leave_out:
            start = time.monotonic()
            group(session, checks)
            print("     the %s group took %.1f s" % (name, time.monotonic() - start))
    if page:
        page_cases(session, checks, every_status=only is None)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--only",
                        help="run one group: serial, usage, confirm, job, unicode, usb, "
                             "bridge, missing, unplug-during-tune, unplug, gone, terminal")
    parser.add_argument("--leave-out", action="append", default=[], metavar="GROUP",
                        help="run every group but this one (another test runs it with --only)")
    parser.add_argument("--win32-bin", help="the win32 build's bin/, for the bridge group (x86_64)")
    parser.add_argument("--without-waiting", action="store_true",
                        help="leave out the silent tuner's two 35 s time-outs")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    os.makedirs(os.path.join(build, "tmp"), exist_ok=True)
    with tempfile.TemporaryDirectory(dir=os.path.join(build, "tmp")) as work:
        session = Session(build, work)
        session.win32_bin = options.win32_bin
        session.without_waiting = options.without_waiting
        return run_groups(session, [("serial", serial_cases), ("usage", usage_cases),
                                    ("confirm", confirm_cases), ("job", job_cases),
                                    ("unicode", unicode_path_cases),
                                    ("usb", usb_cases), ("bridge", bridge_cases),
                                    ("missing", missing_library_cases),
                                    ("unplug-during-tune", unplug_during_tune_cases),
                                    ("unplug", unplug_cases), ("gone", gone_cases),
                                    ("terminal", terminal_cases)], options.only, page=True,
                          leave_out=options.leave_out)


if __name__ == "__main__":
    sys.exit(main())

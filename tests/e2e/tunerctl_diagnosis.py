#!/usr/bin/env python3
"""tunerctl.exe's account of a failure under wine, against two simulated serial tuners (COM11,
COM12): a tuner that is not there, a port another program holds, a listed port that is gone and
a missing driver, with their JSON error objects; `list` and `tune`. Windows has no permission
case of its own (a COM port that cannot be opened is one held by another program), and the
silent tuner is in tunerctl_e2e.py.

    tunersim.py run --wine --host --tuners 2 [--prefix DIR] --
        tunerctl_diagnosis.py --build BUILD_DIR

Runs inside `tunersim run`, as tunerctl_e2e.py does. Beyond its set-up, some cases change the
prefix for a while: its wine server restarted without some capabilities, the driver's registry
entries listing a third port or none (put back as tunersim wrote them).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import tunerctl_e2e


DROP = ["setpriv", "--bounding-set", "-sys_admin,-dac_override,-dac_read_search",
        "--inh-caps", "-sys_admin,-dac_override,-dac_read_search"]


def restart_wineserver(s, launch=()):
    """Stops this prefix's wine server and starts another through `launch`, kept for the runs
    after it (as `tunersim run` keeps its own: one that leaves when its last program ends could
    be met leaving by the next)."""
    for flag in ("-k", "-w"):
        subprocess.call(["wineserver", flag], env=s.env, stderr=subprocess.DEVNULL)
    subprocess.call(list(launch) + ["wineserver", "-p"], env=s.env, stderr=subprocess.DEVNULL)


class Unprivileged:
    """The session's runs of tunerctl.exe without the capabilities of DROP."""

    def __init__(self, session):
        self.session = session
        self.eol = session.eol
        self.text = session.text

    def run(self, args):
        s = self.session
        paths = [os.path.join(s.work, "unprivileged." + name) for name in ("out", "err")]
        with open(paths[0], "wb") as out, open(paths[1], "wb") as err:
            status = subprocess.call(DROP + ["wine", os.path.join(s.bin, "tunerctl.exe")] + args,
                                     env=s.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     cwd=s.work)
        return (status,) + tuple(open(path, "rb").read() for path in paths)

    def run_until_shown(self, args, text, action):
        """Runs tunerctl.exe with its standard error on a terminal and calls action() once the
        terminal shows `text` (lines joined: wine's console breaks them at the 80th column), or
        else once the program has ended; returns (exit status, stdout bytes, the terminal's
        text)."""
        acted = []

        def watch(shown):
            if not acted and text in tunerctl_e2e.console_text(shown["err"]).replace("\n", ""):
                acted.append(action())

        status, out, err = self.session.run(args, stderr_tty=True, launch=DROP, watch=watch)
        if not acted:
            action()
        return status, out, tunerctl_e2e.console_text(err)


def failure(s, c, title, args, line, error, port=None, function=None, result=None,
            address=None):
    """The human line on stderr; with --json the same line and one error object on stdout (with
    the tuner's `address`, when it is plugged in)."""
    c.run(s, title, args, 1, b"", s.text("tunerctl: %s\n" % line))
    want = {"tuner": int(args[args.index("--tuner") + 1]) if "--tuner" in args else 1,
            "error": error, "message": line}
    if address:
        want["address"] = address
    if port:
        want["port"] = port
    if function:
        want.update(function=function, result=result)
    c.run(s, title, ["--json"] + args, 1, err=s.text("tunerctl: %s\n" % line), json_out=want)


def diagnosis_cases(s, c):
    s.reset()
    failure(s, c, "no such tuner", ["--tuner", "3", "power", "on"],
            "tuner 3: no such tuner, 2 found", "no-such-tuner", function="VARNEL_SetPower",
            result=-4)

    # The simulator holds COM11 exclusively, as a program that has a port open does on Windows;
    # only a process without CAP_SYS_ADMIN is kept out, so tunerctl and its wine server run
    # without it (a server of this prefix started with it would open the port for them).
    can_drop = subprocess.call(DROP + ["true"], stderr=subprocess.DEVNULL) == 0
    c.expect("capabilities can be dropped (setpriv)", can_drop)
    if not can_drop:
        return
    s.control(1, "exclusive on")
    restart_wineserver(s, DROP)
    unprivileged = Unprivileged(s)
    try:
        failure(unprivileged, c, "port held by another program", ["--wait", "0", "channel", "3"],
                "tuner 1 (COM11): COM11 is held by another program", "port-busy", port="COM11",
                function="VARNEL_SetChannel", result=-5, address="COM11")
        failure(unprivileged, c, "port held past --wait", ["--wait", "1", "channel", "3"],
                "tuner 1 (COM11): COM11 is held by another program; waited 1 s for it (--wait)",
                "port-busy", port="COM11", function="VARNEL_SetChannel", result=-5,
                address="COM11")
        c.expect("nothing reached the held tuner", s.received(1) == b"", repr(s.received(1)))
        # Held until tunerctl says it waits for the port (on a terminal), whatever the machine's
        # speed: the channel change is made once the port is free.
        notice = ("tunerctl: tuner 1 (COM11): COM11 is held by another program; waiting up to "
                  "30 s for it")
        status, out, shown = unprivileged.run_until_shown(
            ["channel", "3"], notice, lambda: s.control(1, "exclusive off"))
        c.expect("port held for a while, waited for: the notice, then the change",
                 status == 0 and out == s.text("tuner 1 (COM11): channel 3 selected\n") and
                 shown.replace("\n", "") == notice, "exit %d, %r, %r" % (status, out, shown))
        c.expect("the key reached the tuner once it was free", s.received(1) == b"REMOTE 10\r",
                 repr(s.received(1)))

        # A key whose reply comes after the reply time, and another program that takes the port
        # as soon as the key is on its way, until 3 s after the reply time: the key is sent once,
        # and the failure says that it may have reached the tuner.
        s.reset()
        s.control(1, "fault late")
        release = threading.Timer(38, s.control, (1, "exclusive off"))
        result = []
        worker = threading.Thread(target=lambda: result.append(
            unprivileged.run(["--wait", "60", "channel", "up"])))
        worker.start()
        deadline = time.monotonic() + 30
        while s.received(1) == b"" and time.monotonic() < deadline:
            time.sleep(0.02)
        s.control(1, "exclusive on")  # tunerctl has the port open: the hold keeps others out
        release.start()
        worker.join()
        release.join()
        status, out, err = result[0]
        line = ("tunerctl: tuner 1 (COM11): the tuner did not answer: waited 35 s, one exchange of "
                "35 s; check that it is plugged in and powered; the key may have reached the "
                "tuner (tunerctl --tuner COM11 name shows what is on air)\r\n")
        c.expect("a key answered late: one failure that says the key may have reached the tuner",
                 (status, out, err) == (1, b"", line.encode()), repr((status, out, err)))
        c.expect("a key answered late is not sent again", s.received(1) == b"REMOTE 23\r",
                 repr(s.received(1)))
    finally:
        restart_wineserver(s)  # later runs get an ordinary server
        s.control(1, "exclusive off")


def list_and_tune_cases(s, c):
    s.reset()
    c.run(s, "list", ["list"], 0, s.text("tuner 1: COM11\ntuner 2: COM12\n"))
    c.run(s, "list", ["list", "--json"], 0,
          json_out=[{"tuner": 1, "port": "COM11"}, {"tuner": 2, "port": "COM12"}])
    c.run(s, "tune checks its channel first", ["--tuner", "2", "tune", "13"], 2, b"",
          s.text("tunerctl: tune takes 1..12, up, down, dtt or bs, not '13'\n%s"
                 % tunerctl_e2e.usage(s)))
    c.expect("a bad tune sends nothing", s.received(2) == b"")
    s.control(2, "set power off")
    c.run(s, "tune", ["--tuner", "2", "--json", "tune", "dtt"], 0,
          json_out={"tuner": 2, "address": "COM12", "power": True, "network": "dtt",
                    "onAir": {"channel": 11, "name": tunerctl_e2e.FIRST_NAME}})
    c.expect("tune: power on, confirmed by the status, the key, what is on air",
             s.received(2) == b"SETPOWER on\rGETSTAT\rGETSTAT\rREMOTE 5\rGETSTAT\r",
             repr(s.received(2)))


def registry_cases(s, c):
    s.reset()
    try:
        s.import_registry(3)  # COM13 has no device behind it
        status, out, err = s.run(["--tuner", "3", "status"])
        c.expect("a listed port that is gone", status == 1 and out == b"" and re.fullmatch(
            rb"tunerctl: tuner 3 \(COM13\): COM13 is gone \(.+ \(error 2\)\); was the tuner "
            rb"unplugged\?\r\n",
            err), "exit %d, %r, %r" % (status, out, err))
        s.import_registry(0, driver=False)
        line = ("the tuners cannot be listed: the serial tuner driver's registry entries "
                "(HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QDVSER\\Enum) are "
                "missing: is its driver installed?")
        c.run(s, "no driver", ["count"], 1, b"", s.text("tunerctl: %s\n" % line))
        c.run(s, "no driver", ["--json", "list"], 1, err=s.text("tunerctl: %s\n" % line),
              json_out={"error": "no-ports", "message": line})
    finally:
        s.import_registry(2)
    c.expect("nothing reached the tuners", s.received(1) + s.received(2) == b"")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--only", help="run one group: diagnosis, registry, list")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    os.makedirs(os.path.join(build, "tmp"), exist_ok=True)
    with tempfile.TemporaryDirectory(dir=os.path.join(build, "tmp")) as work:
        session = tunerctl_e2e.Session(build, work)
        return tunerctl_e2e.run_groups(session, [("diagnosis", diagnosis_cases),
                                                 ("registry", registry_cases),
                                                 ("list", list_and_tune_cases)], options.only)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""tunerctl's account of a failure on Linux, end to end: the built program against two simulated
tuners on a device tree mocked by umockdev. A tuner that is not there, a tty the user may not open
(as an unprivileged user, against the tree's own permissions: the tty owned by the dialout
group), a tty another process holds, a tty
that is listed but gone, with their JSON error objects and the library's one-line traces; `list`
and `tune`. The silent tuner is in tunerctl_test.py. Runs inside `tunersim run`,
which serves the tuners; the cases that change the tree put it back as they found it.

    tunersim.py run --tuners 2 -- tunerctl_diagnosis_test.py TUNERCTL [unittest arguments]
"""
import fcntl
import grp
import json
import os
import pty
import stat
import subprocess
import sys
import threading
import time
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(TESTS), "tools", "tunersim"))
import tunerctl_e2e  # noqa: E402
# The tree's tty entries as `tunersim run` makes them (bound pseudo-terminals or links).
from tunersim.linux import make_tty_entry, remove_tty_entry, tty_entry_pty  # noqa: E402

TUNERCTL = None
TTYS = ("ttyUSB0", "ttyUSB1")  # tuners 1 and 2 of `tunersim run`
# Another user, in no group: the tests run as root.
UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


class Diagnosis(unittest.TestCase):
    def setUp(self):
        self.tuners = tunerctl_e2e.Tuners()
        self.tuners.reset()
        self.root = os.environ["UMOCKDEV_DIR"]
        self.env = dict(os.environ, LC_ALL="C")
        self.env.pop("VARNEL_DEBUG", None)
        self.addCleanup(self.restore_tree, self.tree_state())

    def tree_state(self):
        """The ttys' pseudo-terminals and the owners and modes of what the cases change."""
        ptys = {tty: tty_entry_pty(self.root, tty) for tty in TTYS}
        paths = [self.root] + self.ioctl_sockets() + list(ptys.values())
        return ptys, {path: os.stat(path) for path in paths}

    def ioctl_sockets(self):
        """umockdev's sockets through which a process under its preload has its ioctls answered:
        the default one and one a tty (the tty's exclusive hold reaches the pseudo-terminal)."""
        ioctl = os.path.join(self.root, "ioctl")
        return [os.path.join(ioctl, "_default")] + [
            os.path.join(ioctl, "dev", tty) for tty in TTYS
            if os.path.exists(os.path.join(ioctl, "dev", tty))]

    def restore_tree(self, state):
        ptys, stats = state
        for tty, terminal in ptys.items():
            if not os.path.lexists(os.path.join(self.root, "dev", tty)):
                make_tty_entry(self.root, tty, terminal)
        for path, st in stats.items():
            os.chown(path, st.st_uid, st.st_gid)
            os.chmod(path, stat.S_IMODE(st.st_mode))

    def run_tunerctl(self, args, prefix=(), env=None):
        done = subprocess.run(list(prefix) + [TUNERCTL] + args, capture_output=True, timeout=120,
                              env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def assert_failure(self, args, line, error, port=None, function=None, result=None,
                       address=None, **kw):
        """The human line on stderr; with --json the same line and one error object on
        stdout (with the tuner's `address`, when it is plugged in). Exit status 1 both ways."""
        self.assertEqual(self.run_tunerctl(args, **kw), (1, "", "tunerctl: %s\n" % line))
        status, out, err = self.run_tunerctl(["--json"] + args, **kw)
        self.assertEqual((status, err), (1, "tunerctl: %s\n" % line))
        self.assertEqual(out.count("\n"), 1, out)
        want = {"tuner": 1 if "--tuner" not in args else int(args[args.index("--tuner") + 1]),
                "error": error, "message": line}
        if address:
            want["address"] = address
        if port:
            want["port"] = port
        if function:
            want.update(function=function, result=result)
        self.assertEqual(json.loads(out), want)

    def received(self):
        return [self.tuners.received(tuner) for tuner in (1, 2)]

    def test_no_such_tuner(self):
        self.assert_failure(["--tuner", "3", "channel", "5"], "tuner 3: no such tuner, 2 found",
                            "no-such-tuner", function="VARNEL_SetChannel", result=-5)
        self.assert_failure(["--tuner", "3", "name"], "tuner 3: no such tuner, 2 found",
                            "no-such-tuner", function="VARNEL_GetProgramName", result=-6)
        self.assertEqual(self.received(), [b"", b""])

    def test_permission_denied_names_the_tty_its_group_and_the_user(self):
        # The tree as `tunersim run` makes it, as on a real machine: readable by every user, the
        # tty root's and the dialout group's, mode 0660.
        pts = os.stat(tty_entry_pty(self.root, TTYS[0]))
        self.assertEqual((pts.st_uid, pts.st_gid, stat.S_IMODE(pts.st_mode)),
                         (0, grp.getgrnam("dialout").gr_gid, 0o660))
        self.assert_failure(
            ["power", "on"],
            "tuner 1 (usb 1-1:1.0): permission denied on /dev/ttyUSB0, which belongs to group "
            "dialout: add user nobody to it (sudo adduser nobody dialout), then log in again",
            "permission-denied", port="/dev/ttyUSB0", function="VARNEL_SetPower", result=-4,
            address="1-1:1.0", prefix=UNPRIVILEGED)
        # The library's traces: one line each, the failed open with its device and reason.
        status, _, err = self.run_tunerctl(["power", "on"], prefix=UNPRIVILEGED,
                                           env={"VARNEL_DEBUG": "1"})
        lines = err.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertTrue(all(line.startswith(("unknown: ", "tunerctl: ")) for line in lines[:-1]),
                        err)
        self.assertIn("unknown: IDS_MSG_ERR_OPEN_PORT /dev/ttyUSB0: Permission denied\n", err)
        # tunerctl's own look at the ports is not traced.
        self.assertEqual(err.count("unknown: Count:"), 0, err)
        self.assertEqual(self.received(), [b"", b""])

    def test_permission_denied_advice_follows_the_ttys_mode(self):
        """Joining the group helps only where the group may read and write the tty; a tty only
        root may open says what an administrator can do."""
        pts = tty_entry_pty(self.root, TTYS[0])
        plain = "tuner 1 (usb 1-1:1.0): permission denied on /dev/ttyUSB0 (Permission denied)"
        admin = ("tuner 1 (usb 1-1:1.0): permission denied on /dev/ttyUSB0: only the administrator "
                 "may open it; an administrator can give it a group that may read and write it "
                 "(a udev rule with GROUP=\"dialout\", MODE=\"0660\") and add the user to that "
                 "group")
        for owner, mode, line in [("dialout", 0o640, plain), ("dialout", 0o620, plain),
                                  ("dialout", 0o600, admin), ("root", 0o660, admin)]:
            with self.subTest(group=owner, mode=oct(mode)):
                os.chown(pts, 0, grp.getgrnam(owner).gr_gid)
                os.chmod(pts, mode)
                self.assert_failure(["channel", "5"], line, "permission-denied",
                                    port="/dev/ttyUSB0", function="VARNEL_SetChannel", result=-5,
                                    address="1-1:1.0", prefix=UNPRIVILEGED)
        self.assertEqual(self.received(), [b"", b""])

    def hold_tuner_1(self, output):
        """Another tunerctl holding tuner 1's tty: its channel key unanswered until
        let_go(); returned once the tuner has its key, so that the tty is held however slow the
        machine (the holder waits up to its 35 s reply time)."""
        self.tuners.control(1, "behave silent")
        holder = subprocess.Popen([TUNERCTL, "channel", "2"], env=self.env,
                                  stdout=output, stderr=output)
        deadline = time.monotonic() + 30
        while self.received()[0] == b"" and time.monotonic() < deadline:
            time.sleep(0.05)
        return holder

    def let_go(self):
        """The holder's key answered: it ends and lets go of the tty."""
        self.tuners.control(1, "behave normal")
        self.tuners.control(1, "send " + b"OK\r".hex())

    def test_held_by_another_process(self):
        holder = self.hold_tuner_1(subprocess.PIPE)
        try:
            self.assertEqual(self.received()[0], b"REMOTE 9\r")  # the holder waits
            self.assert_failure(["--wait", "0", "channel", "3"],
                                "tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is held by another program",
                                "port-busy", port="/dev/ttyUSB0", function="VARNEL_SetChannel",
                                result=-5, address="1-1:1.0")
            self.assert_failure(["--wait", "1", "channel", "3"],
                                "tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is held by another program; "
                                "waited 1 s for it (--wait)", "port-busy", port="/dev/ttyUSB0",
                                function="VARNEL_SetChannel", result=-5, address="1-1:1.0")
        finally:
            self.let_go()
            out, _ = holder.communicate(timeout=60)
        self.assertEqual((holder.returncode, out),
                         (0, b"tuner 1 (usb 1-1:1.0): channel 2 selected\n"))
        self.assertEqual(self.received()[0], b"REMOTE 9\r")

    def test_held_for_a_while_is_waited_for(self):
        """A channel change while another program holds the tuner: made once the port is free,
        with a notice on a terminal. The holder lets go once the notice is shown, so that the
        change met the held port whatever the machine's speed."""
        holder = self.hold_tuner_1(subprocess.DEVNULL)
        notice = (b"tunerctl: tuner 1 (usb 1-1:1.0): /dev/ttyUSB0 is held by another program; "
                  b"waiting up to 30 s for it\n")
        let_go = False
        try:
            master, slave = pty.openpty()
            waiter = subprocess.Popen([TUNERCTL, "channel", "3"], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=slave)
            os.close(slave)
            err = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                err += chunk
                if not let_go and notice in err.replace(b"\r", b""):
                    self.let_go()
                    let_go = True
            os.close(master)
            out, _ = waiter.communicate(timeout=60)
        finally:
            if not let_go:
                self.let_go()
            holder.wait(timeout=60)
        self.assertEqual((waiter.returncode, out),
                         (0, b"tuner 1 (usb 1-1:1.0): channel 3 selected\n"))
        self.assertTrue(err.replace(b"\r", b"").startswith(notice), err)
        self.assertEqual(self.received()[0], b"REMOTE 9\rREMOTE 10\r")

    def test_a_key_answered_late_is_not_sent_again(self):
        """A channel key whose reply comes after the reply time, and another program that takes
        the tty the moment tunerctl lets it go, for 3 s: the key is sent once, and the failure
        says it may have reached the tuner."""
        self.tuners.control(1, "fault late")
        pts = tty_entry_pty(self.root, TTYS[0])
        taken = threading.Event()

        def take_when_free():
            # As root the tty's exclusive mode lets this open through; the lock waits for
            # tunerctl's to go, and is held the moment it has.
            fd = os.open(pts, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                taken.set()
                time.sleep(3)
            finally:
                os.close(fd)

        taker = threading.Thread(target=take_when_free)
        waiter = subprocess.Popen([TUNERCTL, "--wait", "60", "channel", "up"], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while self.received()[0] == b"" and time.monotonic() < deadline:
            time.sleep(0.02)
        taker.start()
        out, err = waiter.communicate(timeout=120)
        taker.join()
        self.assertTrue(taken.is_set())
        time.sleep(1)  # a key sent again would have come by now
        self.assertEqual(self.received(), [b"REMOTE 23\r", b""])
        self.assertEqual((waiter.returncode, out.decode()), (1, ""))
        self.assertEqual(
            err.decode(),
            "tunerctl: tuner 1 (usb 1-1:1.0): the tuner did not answer: waited 35 s, one exchange "
            "of 35 s; check that it is plugged in and powered; the key may have reached the tuner "
            "(tunerctl --tuner 1-1:1.0 name shows what is on air)\n")

    def test_listed_but_gone(self):
        remove_tty_entry(self.root, TTYS[1])
        self.assert_failure(
            ["--tuner", "2", "status"],
            "tuner 2 (usb 1-2:1.0): /dev/ttyUSB1 is gone (No such file or directory); was the tuner "
            "unplugged?", "port-gone", port="/dev/ttyUSB1", function="VARNEL_GetStatus", result=-7,
            address="1-2:1.0")

    def test_list(self):
        self.assertEqual(self.run_tunerctl(["list"]),
                         (0, "tuner 1: /dev/ttyUSB0 (usb 1-1:1.0)\n"
                             "tuner 2: /dev/ttyUSB1 (usb 1-2:1.0)\n", ""))
        status, out, err = self.run_tunerctl(["list", "--json"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(json.loads(out), [
            {"tuner": 1, "port": "/dev/ttyUSB0", "usbPath": "1-1:1.0"},
            {"tuner": 2, "port": "/dev/ttyUSB1", "usbPath": "1-2:1.0"}])
        self.assertEqual(self.received(), [b"", b""])

    def test_tune_checks_its_channel_first(self):
        self.tuners.control(2, "set power off")
        status, out, err = self.run_tunerctl(["--tuner", "2", "tune", "13"])
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("tunerctl: tune takes 1..12, up, down, dtt or bs, not "
                                       "'13'\nusage: tunerctl [--tuner T] [--json] count\n"), err)
        self.assertEqual(self.received(), [b"", b""])
        status, out, err = self.run_tunerctl(["--tuner", "2", "tune", "011"])
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("tunerctl: tune takes the remote-control button 1..12, "
                                       "not a channel number ('011')"), err)
        self.assertEqual(self.received(), [b"", b""])
        self.assertEqual(self.run_tunerctl(["--tuner", "2", "tune", "5"]),
                         (0, "tuner 2 (usb 1-2:1.0): power on, channel 5 selected; on air: "
                             "051 ドラマ「海の街」\n", ""))
        # On, confirmed by the status (power, then signal), the key, and what is on air.
        self.assertEqual(self.received(),
                         [b"", b"SETPOWER on\rGETSTAT\rGETSTAT\rREMOTE 12\rGETSTAT\r"])


if __name__ == "__main__":
    TUNERCTL = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

"""`tunersim run` on a device tree mocked by umockdev."""

import grp
import os
import subprocess
import sys
import tempfile

from .testing import STATUS_RE, RunCase


class LinuxTest(RunCase):

    def test_unplug_leaves_the_mocked_tree_and_comes_back(self):
        # Tuner 1 is unplugged by its first command: the held tty reads nothing more, its node
        # and its sysfs entry go; 0.3 s later it is back on the same USB socket as the next free
        # tty, ttyUSB2. Tuner 2 puts noise before every reply.
        script = r"""
import os, select, time
def ask(dev):
    fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
    os.write(fd, b"GETSTAT\r")
    reply = b""
    while not reply.endswith(b"OK\r") and select.select([fd], [], [], 1.0)[0]:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            chunk = b""
        if not chunk:
            break
        reply += chunk
    os.close(fd)
    return reply
print(ask("/dev/ttyUSB0").hex() or "none")
print(os.path.exists("/dev/ttyUSB0"), os.path.exists("/sys/class/tty/ttyUSB0"))
time.sleep(0.6)
print(os.path.realpath("/sys/class/tty/ttyUSB2").split("/")[-4], ask("/dev/ttyUSB2").hex(),
      oct(os.lstat("/dev/ttyUSB2").st_mode & 0o777))
print(ask("/dev/ttyUSB1").hex())
"""
        with tempfile.TemporaryDirectory() as record:
            done = self.run_sim(["--tuners", "2", "--quiet", "--record", record,
                                 "--tuner", "1:fault=unplug", "--tuner", "2:faults=noise,seed=3",
                                 "--", sys.executable, "-c", script])
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.decode().splitlines()
            self.assertEqual(lines[:2], ["none", "False False"])
            socket_of_2, reply, mode = lines[2].split()
            # The tty plugged back in is made as the first was (a link, 0777, without root).
            self.assertEqual((socket_of_2, mode),
                             ("1-1:1.0", "0o660" if os.geteuid() == 0 else "0o777"))
            self.assertTrue(STATUS_RE.match(bytes.fromhex(reply)))
            noisy = bytes.fromhex(lines[3])
            self.assertTrue(noisy.startswith(b"\x1b#~\xa5noise\x7f!\r\n"), noisy)
            self.assertTrue(STATUS_RE.match(noisy[noisy.index(b"POWER"):]))
            with open(os.path.join(record, "tuner1.faults")) as f:
                self.assertEqual([line.split()[1] for line in f],
                                 ["unplug", "unplugged", "plugged", "normal"])

    def test_another_user_meets_a_real_machines_permissions(self):
        # The tree is readable by everyone; a tty opens for the dialout group, a root-only one
        # for root alone.
        probe = ("import os\n"
                 "print(sorted(os.listdir('/sys/class/tty')))\n"
                 "for dev in ('/dev/ttyUSB0', '/dev/ttyUSB1'):\n"
                 "    try:\n"
                 "        os.close(os.open(dev, os.O_RDWR | os.O_NOCTTY)); print(dev, 'opens')\n"
                 "    except OSError as e:\n"
                 "        print(dev, e.strerror)\n")
        if os.geteuid() != 0 or subprocess.call(["setpriv", "--reuid=nobody", "true"]) != 0:
            self.skipTest("needs root and setpriv to run a program as another user")
        for groups, want in [
            (["--clear-groups"], ["Permission denied", "Permission denied"]),
            (["--groups", "dialout"], ["opens", "Permission denied"]),
        ]:
            with self.subTest(groups=groups):
                done = self.run_sim(["--quiet", "--tuners", "2", "--tuner", "2:root-only", "--",
                                     "setpriv", "--reuid=nobody", "--regid=nogroup"] + groups +
                                    [sys.executable, "-c", probe], stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.decode().splitlines(),
                                 ["['ttyUSB0', 'ttyUSB1']", "/dev/ttyUSB0 " + want[0],
                                  "/dev/ttyUSB1 " + want[1]])

    def test_no_tuner_and_the_ttys_as_ls_shows_them(self):
        # With no tuner the program runs on an empty tree. With two, `ls -l` (lstat) shows each
        # tty's owner, group and mode as `stat` does: root's and dialout's, 0660, or root's
        # alone, 0600. The entries are mounts of tunersim's own: none outlives the run.
        probe = ("import glob, os, stat, subprocess\n"
                 "for dev in sorted(glob.glob('/dev/ttyUSB*')):\n"
                 "    a, b = os.lstat(dev), os.stat(dev)\n"
                 "    print(dev, stat.filemode(a.st_mode), a.st_uid, a.st_gid, a == b)\n"
                 "    print(subprocess.check_output(['ls', '-l', dev]).decode().split()[:4])\n"
                 "print('ran')\n")
        if os.geteuid() != 0:
            self.skipTest("needs root to give the ttys their owners")
        dialout = grp.getgrnam("dialout").gr_gid
        for tuners, want in [
            (["--tuners", "0"], ["ran"]),
            (["--tuners", "2", "--tuner", "2:root-only"],
             ["/dev/ttyUSB0 crw-rw---- 0 %d True" % dialout,
              "['crw-rw----', '1', 'root', 'dialout']",
              "/dev/ttyUSB1 crw------- 0 0 True", "['crw-------', '1', 'root', 'root']", "ran"]),
        ]:
            with self.subTest(tuners=tuners):
                done = self.run_sim(["--quiet"] + tuners + ["--", sys.executable, "-c", probe])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.decode().splitlines(), want)
                with open("/proc/self/mountinfo") as mounts:
                    self.assertNotIn("umockdev", mounts.read())

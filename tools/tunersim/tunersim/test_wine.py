"""`tunersim run --wine` and `tunersim clean`, with stand-ins for wine and wineserver."""

import fcntl
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from .testing import ASK_EVERY_TUNER, OFF_REPLY, SIM, STATUS_RE


class WineHostTest(unittest.TestCase):
    """`tunersim run --wine --host`: a program of this host runs with the prefix's environment.
    wine and wineserver are stand-ins that note their calls (real wine runs in the tunerctl
    end-to-end tests)."""

    def test_host_program_gets_the_prefix_and_its_ports(self):
        with tempfile.TemporaryDirectory() as d:
            tools, prefix, calls = (os.path.join(d, n) for n in ("bin", "prefix", "calls"))
            os.makedirs(tools)
            os.makedirs(os.path.join(prefix, "dosdevices"))
            for tool in ("wine", "wineserver"):
                with open(os.path.join(tools, tool), "w") as f:
                    f.write('#!/bin/sh\necho %s $1 $2 >>"%s"\n' % (tool, calls))
                os.chmod(os.path.join(tools, tool), 0o755)
            for marker in (".prepared", ".prepared-32"):  # a prefix made earlier
                open(os.path.join(prefix, marker), "w").close()
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            env.pop("WINEPREFIX", None)
            done = subprocess.run(
                [SIM, "run", "--wine", "--host", "--prefix", prefix, "--tuners", "2",
                 "--tuner", "2:off", "--", sys.executable, "-c",
                 ASK_EVERY_TUNER + "print(os.environ['WINEPREFIX'], "
                 "os.environ['TUNERSIM_PORT_2'])", "2"],
                capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, done.stderr)
            lines = done.stdout.decode().splitlines()
            self.assertEqual(lines[2], "%s COM12" % prefix)
            self.assertTrue(STATUS_RE.match(bytes.fromhex(lines[0].split()[2])), lines[0])
            self.assertEqual(bytes.fromhex(lines[1].split()[2]), OFF_REPLY)
            self.assertEqual(done.stderr.decode().splitlines(),
                             ["tunersim: tuner 1 (COM11): GETSTAT",
                              "tunersim: tuner 2 (COM12): GETSTAT"])
            # wine only waited for a server still leaving, started one kept for the run and
            # imported the registry entries; the program ran without it.
            with open(calls) as f:
                self.assertEqual(f.read().splitlines(),
                                 ["wineserver -w", "wineserver -p", "wine reg import",
                                  "wineserver -k", "wineserver -w"])
            self.assertEqual(os.listdir(os.path.join(prefix, "dosdevices")), [])


class WinePrefixTest(unittest.TestCase):
    """What tunersim keeps of its wine runs: the prefix's log holds the last run's messages
    only, its own wine commands run quiet whatever WINEDEBUG says, and `tunersim clean` removes
    the prefix. wine and wineserver are stand-ins that note their calls."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tools, self.cache, self.calls = (os.path.join(tmp.name, n)
                                              for n in ("bin", "cache", "calls"))
        os.makedirs(self.tools)
        for tool in ("wine", "wineserver"):
            with open(os.path.join(self.tools, tool), "w") as f:
                # Each call leaves a line in the prefix's log (its standard output).
                f.write('#!/bin/sh\necho "%s $1 WINEDEBUG=$WINEDEBUG" | tee -a "%s"\n'
                        % (tool, self.calls))
            os.chmod(os.path.join(self.tools, tool), 0o755)
        self.prefix = os.path.join(self.cache, "tunersim", "wineprefix")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        for marker in (".prepared", ".prepared-32"):  # a prefix made earlier
            open(os.path.join(self.prefix, marker), "w").close()
        self.env = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"],
                        XDG_CACHE_HOME=self.cache, WINEDEBUG="+server")
        self.env.pop("WINEPREFIX", None)

    def sim(self, args):
        return subprocess.run([SIM] + args, capture_output=True, timeout=60, env=self.env,
                              stdin=subprocess.DEVNULL)

    def test_the_log_keeps_the_last_run_and_the_server_stays_quiet(self):
        for n in range(3):
            done = self.sim(["run", "--wine", "--host", "--quiet", "--", "sh", "-c",
                             'echo "$WINEDEBUG"'])
            self.assertEqual((done.returncode, done.stdout), (0, b"+server\n"), done.stderr)
        with open(self.prefix + ".log") as f:
            self.assertEqual(f.read().splitlines(),
                             ["wineserver -p WINEDEBUG=-all", "wine reg WINEDEBUG=-all",
                              "wineserver -k WINEDEBUG=-all", "wineserver -w WINEDEBUG=-all"])
        with open(self.calls) as f:  # five wine commands a run, the first not logged
            self.assertEqual(len(f.read().splitlines()), 15)

    def test_clean_removes_the_prefix_and_says_how_much(self):
        with open(os.path.join(self.prefix, "big"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))  # not followed
        lock = open(self.prefix + ".run.lock", "w")
        fcntl.flock(lock, fcntl.LOCK_EX)  # a run is using it
        done = self.sim(["clean"])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"a tunersim run is using %s" % self.prefix.encode(), done.stderr)
        self.assertTrue(os.path.isdir(self.prefix))
        lock.close()
        done = self.sim(["clean"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout.decode(),
                         r"\Atunersim clean: removed %s \(3\.\d MB\)\n\Z"
                         % re.escape(os.path.join(self.cache, "tunersim")))
        self.assertFalse(os.path.exists(os.path.join(self.cache, "tunersim")))
        self.assertTrue(os.path.isdir("/usr"))
        with open(self.calls) as f:
            self.assertIn("wineserver -k WINEDEBUG=-all", f.read())  # its server stopped first
        done = self.sim(["clean"])
        self.assertEqual((done.returncode, done.stdout.decode()),
                         (0, "tunersim clean: nothing to remove (%s does not exist)\n"
                          % os.path.join(self.cache, "tunersim")))


I686, X86_64 = 0x14C, 0x8664


def write_pe(path, machine, imports):
    """A Windows executable reduced to what says what it is: its machine and its import table,
    which names `imports`."""
    pe32 = machine == I686
    optional_size = (96 if pe32 else 112) + 16 * 8
    rva, raw = 0x1000, 0x200
    names_at = (len(imports) + 1) * 20
    descriptors, names = b"", b""
    for dll in imports:
        descriptors += struct.pack("<5I", 0, 0, 0, rva + names_at + len(names), rva)
        names += dll.encode() + b"\0"
    idata = descriptors + bytes(20) + names
    head = bytearray(raw)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x40)
    head[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH12xHH", head, 0x44, machine, 1, optional_size, 0x102)
    optional = 0x58
    struct.pack_into("<H", head, optional, 0x10B if pe32 else 0x20B)
    struct.pack_into("<II", head, optional + (96 if pe32 else 112) + 8, rva, len(idata))
    struct.pack_into("<8s4I", head, optional + optional_size, b".idata", len(idata), rva,
                     len(idata), raw)
    with open(path, "wb") as f:
        f.write(bytes(head) + idata)


class WineStartTest(unittest.TestCase):
    """`tunersim run --wine` of a program that cannot start: a DLL it needs missing or of the
    other machine says which file and why, with a shell's 127 or 126, and wine is not run. wine
    and wineserver are stand-ins that note their calls."""

    def test_a_program_that_cannot_start_says_which_file_and_why(self):
        with tempfile.TemporaryDirectory() as d:
            tools, prefix, app, calls = (os.path.join(d, n)
                                         for n in ("bin", "prefix", "app", "calls"))
            for folder in (tools, app, os.path.join(prefix, "dosdevices"),
                           os.path.join(prefix, "drive_c", "windows", "syswow64")):
                os.makedirs(folder)
            for tool in ("wine", "wineserver"):
                with open(os.path.join(tools, tool), "w") as f:
                    f.write('#!/bin/sh\necho %s $1 >>"%s"\n' % (tool, calls))
                os.chmod(os.path.join(tools, tool), 0o755)
            for marker in (".prepared", ".prepared-32"):
                open(os.path.join(prefix, marker), "w").close()
            write_pe(os.path.join(prefix, "drive_c", "windows", "syswow64", "kernel32.dll"),
                     I686, [])
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            recorder = os.path.join(app, "recorder.exe")
            write_pe(recorder, I686,
                     ["KERNEL32.dll", "varnel.dll", "api-ms-win-crt-runtime-l1-1-0.dll"])
            varnel = os.path.join(app, "VARNEL.DLL")
            kivactl = os.path.join(app, "kivactl.dll")
            for title, dlls, status, message in [
                ("the DLL is not beside it", [], 127,
                 "recorder.exe cannot start: varnel.dll, which recorder.exe needs, is missing"),
                ("the DLL is of the other machine", [(varnel, X86_64, [])], 126,
                 "recorder.exe cannot start: %s is an x86_64 DLL, the program i686" % varnel),
                ("a DLL the DLL needs is missing", [(varnel, I686, ["kivactl.dll"])], 127,
                 "kivactl.dll, which varnel.dll needs, is missing"),
                ("everything there", [(varnel, I686, ["kivactl.dll", "kernel32.dll"]),
                                      (kivactl, I686, [])], 0, ""),
            ]:
                with self.subTest(title):
                    for path in (varnel, kivactl):
                        if os.path.exists(path):
                            os.remove(path)
                    for path, machine, imports in dlls:
                        write_pe(path, machine, imports)
                    open(calls, "w").close()
                    done = subprocess.run(
                        [SIM, "run", "--wine", "--prefix", prefix, "--", recorder],
                        capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
                    lines = done.stderr.decode().splitlines()
                    self.assertEqual(done.returncode, status, done.stderr)
                    with open(calls) as f:
                        ran = "wine %s" % recorder in f.read().splitlines()
                    if status:
                        self.assertEqual(len(lines), 1, lines)
                        self.assertIn(message, lines[0])
                        self.assertFalse(ran)
                    else:
                        self.assertTrue(ran)

#!/usr/bin/env python3
"""A host program of a developer's own, which is no part of this project: written here, compiled
against the built library, and run under `tunersim run` as a user would run it, on Linux or with
--wine. Checks its output, that its arguments, standard input and exit status pass through, what
tunersim lists on standard error and the bytes each tuner received. tunersim runs as installed:
one file built from its sources, away from them.

    own_host_test.py linux CC LIBVARNEL_SO
    own_host_test.py wine CC VARNEL_DLL VARNEL_IMPORT_LIBRARY WINEPREFIX
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "tunersim"))
import build_command  # noqa: E402

HOST_C = r"""
#include <stdio.h>
#include <stdlib.h>
#include "varnel.h"

int main(int argc, char** argv) {
  int count = -1, i, result;
  char note[64] = "";
  if (argc != 3) return 2;
  result = VARNEL_GetCount(&count);
  printf("count %d %d\n", result, count);
  printf("channel %d\n", VARNEL_SetChannel(atoi(argv[1]), atoi(argv[2])));
  for (i = 1; i <= count; ++i) {
    char name[1024];
    int size = sizeof name, channel = -1, power = -1, lock = -1;
    result = VARNEL_GetProgramName(i, name, &size, &channel);
    printf("tuner %d: name %d %d %s\n", i, result, channel, result == 0 ? name : "-");
    result = VARNEL_GetStatus(i, &power, &lock);
    printf("tuner %d: status %d power %d lock %d\n", i, result, power, lock);
  }
  if (fgets(note, sizeof note, stdin)) printf("note: %s", note);
  return 40 + count;
}
"""

# Tuner 1 on BS channel 3, then button 5 pressed by the host; tuner 2 with a name of its own, no
# signal lock, and slow replies.
SETTINGS = ["--tuners", "2", "--tuner", "1:network=bs,channel=3",
            "--tuner", "2:name=夕方ニュース,unlocked,delay=300"]
OUTPUT = ("count 0 2\nchannel 0\n"
          "tuner 1: name 0 161 ゴルフ中継\ntuner 1: status 0 power 1 lock 1\n"
          "tuner 2: name 0 11 夕方ニュース\ntuner 2: status 0 power 1 lock 0\n"
          "note: hello\n")
# The name is one status query, the status two (the power state, then the lock).
RECEIVED = [b"REMOTE 12\r" + b"GETSTAT\r" * 3, b"GETSTAT\r" * 3]


def build_linux(work, cc, library):
    lib_dir = os.path.dirname(os.path.abspath(library))
    exe = os.path.join(work, "host")
    subprocess.check_call([cc, "host.c", "-I", os.path.join(ROOT, "include"), "-o", exe,
                           "-L", lib_dir, "-l:" + os.path.basename(library),
                           "-Wl,-rpath," + lib_dir], cwd=work)
    return [exe], [], ["/dev/ttyUSB0", "/dev/ttyUSB1"], "\n"


def build_wine(work, cc, dll, import_library, prefix):
    exe = os.path.join(work, "host.exe")
    subprocess.check_call([cc, "host.c", "-I", os.path.join(ROOT, "include"), "-o", exe,
                           os.path.abspath(import_library)], cwd=work)
    shutil.copy(dll, work)  # beside the program, where a host ships it
    return [exe], ["--wine", "--prefix", os.path.abspath(prefix)], ["COM11", "COM12"], "\r\n"


def main():
    failures = []

    def expect(what, ok, detail=""):
        print("%s %s%s" % ("ok  " if ok else "FAIL", what, "" if ok else ": " + detail))
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "host.c"), "w") as f:
            f.write(HOST_C)
        build = build_linux if sys.argv[1] == "linux" else build_wine
        program, mode, ports, eol = build(work, *sys.argv[2:])
        # tunersim as the package installs it: one file named tunersim, away from the sources.
        tunersim = os.path.join(work, "bin", "tunersim")
        os.mkdir(os.path.dirname(tunersim))
        build_command.build(tunersim, "/usr/bin/env python3")
        record = os.path.join(work, "record")
        done = subprocess.run([tunersim, "run"] + mode + SETTINGS + ["--record", record, "--"]
                              + program + ["1", "5"], input=b"hello\n", capture_output=True,
                              cwd=work, timeout=300)
        expect("exit status passed through", done.returncode == 42, str(done.returncode))
        want = OUTPUT.replace("\n", eol).encode("cp932")
        expect("output", done.stdout == want, "%r\nexpected %r" % (done.stdout, want))
        listed = ["tuner %d (%s): %s" % (i, port, line.decode())
                  for i, (port, sent) in enumerate(zip(ports, RECEIVED), 1)
                  for line in sent.split(b"\r")[:-1]]
        stderr = done.stderr.decode("utf-8", "replace").splitlines()
        shown = [line[len("tunersim: "):] for line in stderr if line.startswith("tunersim: ")]
        expect("commands listed on standard error", shown == listed,
               "\n".join(stderr) or "nothing")
        recorded = open(os.path.join(record, "commands.txt")).read().splitlines()
        expect("the same lines recorded", recorded == listed, repr(recorded))
        for i, sent in enumerate(RECEIVED, 1):
            with open(os.path.join(record, "tuner%d.received" % i), "rb") as f:
                got = f.read()
            expect("tuner %d received bytes" % i, got == sent, repr(got))
        if sys.argv[1] == "wine":
            # One run at a time in a prefix: a second one says so and starts nothing.
            with open(os.path.abspath(sys.argv[5]) + ".run.lock", "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                second = subprocess.run([tunersim, "run"] + mode + ["--", program[0], "1", "5"],
                                        capture_output=True, stdin=subprocess.DEVNULL,
                                        timeout=300)
            expect("a second run in the prefix refused",
                   second.returncode == 2 and second.stdout == b"" and
                   b"another tunersim run is using the wine prefix" in second.stderr,
                   repr((second.returncode, second.stdout, second.stderr)))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

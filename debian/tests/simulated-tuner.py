"""The installed packages used together, as a host developer uses them: a small C program built
with `pkg-config --cflags --libs varnel`, and the installed tunerctl, each run under the installed
`tunersim run` with one simulated tuner on a mocked USB device tree. Prints what it checks; exits
non-zero at the first difference."""
import os
import subprocess
import sys
import tempfile

HOST = r"""
#include <stdio.h>
#include <varnel.h>

int main(void) {
  int count = -1, power = -1, lock = -1, channel = -1, size = 1024;
  char name[1024];
  if (VARNEL_GetCount(&count) != 0 || VARNEL_SetPower(1, 1) != 0 ||
      VARNEL_SetChannel(1, 2) != 0 || VARNEL_GetStatus(1, &power, &lock) != 0 ||
      VARNEL_GetProgramName(1, name, &size, &channel) != 0) {
    fputs("a call failed\n", stderr);
    return 1;
  }
  printf("count=%d power=%d lock=%d channel=%d name=%s\n", count, power, lock, channel, name);
  return 0;
}
"""


def check(what, got, want):
    if got != want:
        sys.exit("FAILED: %s: %r, expected %r" % (what, got, want))
    print("ok: %s" % what)


def under_tunersim(command, record=None):
    """The command's exit status and standard output, run under `tunersim run` with one tuner."""
    options = ["--quiet"] + (["--record", record] if record else [])
    done = subprocess.run(["tunersim", "run"] + options + ["--"] + command, capture_output=True,
                          timeout=120)
    sys.stderr.buffer.write(done.stderr)
    return done.returncode, done.stdout


def main():
    work = os.environ.get("AUTOPKGTEST_TMP") or tempfile.mkdtemp()
    source = os.path.join(work, "host.c")
    with open(source, "w") as f:
        f.write(HOST)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "varnel"], check=True,
                           capture_output=True, text=True).stdout.split()
    host = os.path.join(work, "host")
    subprocess.run(["cc", "-Wall", "-Werror", source, "-o", host] + flags, check=True)

    # Remote button 2 carries channel 21, "ニュース7", on the simulator.
    news = "ニュース7"
    record = os.path.join(work, "received")
    check("the program built with pkg-config", under_tunersim([host], record),
          (0, b"count=1 power=1 lock=1 channel=21 name=" + news.encode("cp932") + b"\n"))
    with open(os.path.join(record, "tuner1.received"), "rb") as f:
        check("what the tuner received", f.read(),
              b"SETPOWER on\rREMOTE 9\rGETSTAT\rGETSTAT\rGETSTAT\r")
    for command, want in ((["name"],
                           (0, ("tuner 1 (usb 1-1:1.0): channel 011 表彰式ソング特集\n").encode())),
                          (["--json", "status"],
                           (0, b'{"tuner":1,"address":"1-1:1.0","power":true,"locked":true}\n')),
                          (["--tuner", "2", "status"], (1, b""))):  # no second tuner
        check("tunerctl " + " ".join(command), under_tunersim(["tunerctl"] + command), want)


main()

"""The installed packages used together: a tuner on a USB device tree mocked by umockdev, served
by the installed tunersim in this process; a small C program built with
`pkg-config --cflags --libs varnel` and the installed tunerctl talk to it through libvarnel.so.1.
Prints what it checks; exits non-zero at the first difference."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

loader = importlib.machinery.SourceFileLoader("tunersim", "/usr/bin/tunersim")
tunersim = importlib.util.module_from_spec(importlib.util.spec_from_loader("tunersim", loader))
loader.exec_module(tunersim)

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

# One tuner: the USB device of the tuner's bridge (vendor fedc, product ba98), its interface, its
# usb-serial port and the tty, whose /dev node umockdev backs with a pseudo-terminal.
USB = "/devices/pci0000:00/0000:00:14.0/usb1"
TREE = """P: /devices/pci0000:00
E: SUBSYSTEM=pci

P: /devices/pci0000:00/0000:00:14.0
E: SUBSYSTEM=pci

P: {usb}
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device

P: {usb}/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=fedc
A: idProduct=ba98

P: {usb}/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceNumber=00

P: {usb}/1-2/1-2:1.0/ttyUSB0
E: SUBSYSTEM=usb-serial

P: {usb}/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: SUBSYSTEM=tty
A: dev=188:0
""".format(usb=USB)


def check(what, got, want):
    if got != want:
        sys.exit("FAILED: %s: %r, expected %r" % (what, got, want))
    print("ok: %s" % what)


def main():
    work = os.environ.get("AUTOPKGTEST_TMP") or tempfile.mkdtemp()
    source = os.path.join(work, "host.c")
    with open(source, "w") as f:
        f.write(HOST)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "varnel"], check=True,
                           capture_output=True, text=True).stdout.split()
    host = os.path.join(work, "host")
    subprocess.run(["cc", "-Wall", "-Werror", source, "-o", host] + flags, check=True)

    testbed = UMockdev.Testbed.new()
    if not testbed.add_from_string(TREE):
        sys.exit("FAILED: umockdev refused the device tree")
    sim = tunersim.Simulator(None, 0, None, master_fd=testbed.get_dev_fd("/dev/ttyUSB0"))
    sim.start()
    try:
        news = "ニュース7"
        done = subprocess.run([host], capture_output=True, timeout=120)
        check("the program built with pkg-config", (done.returncode, done.stdout),
              (0, b"count=1 power=1 lock=1 channel=21 name=" + news.encode("cp932") + b"\n"))
        with sim.lock:
            received = bytes(sim.received)
        check("what the tuner received", received,
              b"SETPOWER on\rREMOTE 9\rGETSTAT\rGETSTAT\rGETSTAT\r")
        for command, want in ((["name"], "tuner 1: channel 21 %s\n" % news),
                              (["--json", "status"], '{"tuner":1,"power":true,"locked":true}\n'),
                              (["--tuner", "2", "status"], None)):
            done = subprocess.run(["tunerctl"] + command, capture_output=True, timeout=120)
            if want is None:  # no second tuner: a failure, nothing on standard output
                check("tunerctl " + " ".join(command), (done.returncode, done.stdout), (1, b""))
            else:
                check("tunerctl " + " ".join(command), (done.returncode, done.stdout.decode()),
                      (0, want))
    finally:
        sim.close()


main()

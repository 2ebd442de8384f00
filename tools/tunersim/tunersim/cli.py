"""tunersim's command line: the simulator alone (`tunersim --link ...`), `tunersim run` and
`tunersim clean`."""

import argparse
import os
import shutil
import signal
import sys

from .errors import CannotStart, RunError
from .linux import in_umockdev_preload, python_with_gi, run_linux
from .run import Run
from .settings import help_lines, parse_tuner_settings
from .simulator import Simulator
from .wine import clean_main, run_wine

MAX_TUNERS = 16

RUN_USAGE = "tunersim run [OPTIONS] [-- PROGRAM [ARGS...]]"
RUN_HELP = """\
Runs PROGRAM with its arguments while simulated serial tuners are attached where its tuner
library looks for them; its standard streams are its own and its exit status is tunersim's.
Without "-- PROGRAM" it opens your $SHELL with the tuners attached, to try tunerctl by hand;
leaving the shell ends the run.

  Linux (the default): a USB device tree mocked with umockdev holds the tuners as /dev/ttyUSB0,
  /dev/ttyUSB1, ... (vendor fedc, product ba98, one USB socket each, in order). A program linked
  with libvarnel.so.1, a script loading it through ctypes, tunerctl and varnelprobe find them
  unchanged. The program and its children run with umockdev's preload library (LD_PRELOAD)
  and see the mocked /sys and /dev; needs umockdev, python3-gi and gir1.2-umockdev-1.0. As on
  a real machine, the tree is readable by every user and each tty belongs to root and the group
  dialout, mode 0660: a program run as another user (runuser, setpriv) meets what it would meet
  there.

  --wine: PROGRAM is a Windows program, run under wine (i686 programs need 32-bit wine,
  wine32:i386), in a wine prefix of tunersim's own that is made on first use and kept
  ($XDG_CACHE_HOME/tunersim/wineprefix, or --prefix DIR). Tuner i is the port COM(10+i), listed
  by the serial driver's registry key; --no-driver leaves that key out. One run at a time uses a
  prefix, and its wine server is stopped when the run ends; the prefix takes about 1.3 GB, and
  "tunersim clean" removes it. A program that cannot start (a DLL it needs missing or of the
  other machine) is named with the file, without running wine. --wine --host runs PROGRAM on this
  host instead, with the prefix's WINEPREFIX: a script that starts Windows programs itself
  ("wine PROGRAM.exe"), such as a test driver.

When the program ends, tunersim writes on standard error what each tuner received, one line per
command ("tunersim: tuner 1 (/dev/ttyUSB0): GETSTAT"); --quiet leaves that out. --record DIR
also keeps it in DIR/commands.txt, and every byte tuner i received, as it came, in
DIR/tuner<i>.received, and in DIR/tuner<i>.faults one line per command: the time its first
byte came (microseconds of the monotonic clock), the fault it met, the tuner's state after it
(power 1|0, network, button, channel number, programme name in hexadecimal, bit-error figure)
and the command, its blanks written as _; an unplug and the plug that ends it add a line each.

Each tuner starts switched on, locked, on the terrestrial network at channel 1 (programme
"表彰式ソング特集", channel number 011). --tuner I:SETTINGS changes tuner I (1..N); SETTINGS is a
comma-separated list of:
""" + help_lines() + """\
for example: --tuner '2:network=bs,channel=5,name=Evening news,delay=200'
             --tuner '1:faults=normal:90/split:5/unplug:5,seed=7'

The program finds, for tuner i, its port in TUNERSIM_PORT_i and in TUNERSIM_CONTROL_i the TCP
port on 127.0.0.1 of the simulator's control channel, to steer it during the run (tunersim(1)).
tunersim exits with the program's status (128+N when signal N ended it), 2 when the run cannot
start, 126 or 127 when the program cannot be run.
"""

def run_parser():
    p = argparse.ArgumentParser(
        prog="tunersim run", usage=RUN_USAGE, description=RUN_HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tuners", type=int, default=1, metavar="N",
                   help="number of simulated tuners, 0..%d (default 1)" % MAX_TUNERS)
    p.add_argument("--tuner", action="append", default=[], metavar="I:SETTINGS",
                   help="the behaviour of tuner I (above); may be repeated")
    p.add_argument("--record", metavar="DIR",
                   help="keep what each tuner received in DIR (made if missing)")
    p.add_argument("--quiet", action="store_true",
                   help="do not list the commands received on standard error")
    p.add_argument("--wine", action="store_true", help="run a Windows program under wine")
    p.add_argument("--prefix", metavar="DIR",
                   help="with --wine: the wine prefix to use (made if missing)")
    p.add_argument("--no-driver", action="store_true",
                   help="with --wine: leave the driver's registry key out (no tuner is listed)")
    p.add_argument("--host", action="store_true",
                   help="with --wine: PROGRAM runs on this host, not under wine, with the "
                   "prefix's WINEPREFIX (for scripts that run Windows programs themselves)")
    return p


def run_main(argv):
    given = list(argv)
    if "--" in argv:
        cut = argv.index("--")
        argv, command = argv[:cut], argv[cut + 1:]
        if not command:
            sys.stderr.write("tunersim run: no program after --\n")
            return 2
    else:
        command = []
    parser = run_parser()
    opts = parser.parse_args(argv)
    try:
        if not 0 <= opts.tuners <= MAX_TUNERS:
            raise RunError("--tuners %d: between 0 and %d" % (opts.tuners, MAX_TUNERS))
        opts.tuner = [parse_tuner_settings(t) for t in opts.tuner]
        for index, _ in opts.tuner:
            if not 1 <= index <= opts.tuners:
                raise RunError("--tuner %d: there %s %d tuner%s" % (
                    index, "is" if opts.tuners == 1 else "are", opts.tuners,
                    "" if opts.tuners == 1 else "s"))
        if opts.wine and any(("root-only", None) in settings for _, settings in opts.tuner):
            raise RunError("root-only: a setting of the mocked Linux tree, not of --wine")
        if not opts.wine and (opts.prefix or opts.no_driver or opts.host):
            raise RunError("--prefix, --no-driver and --host go with --wine")
        if not opts.wine:
            # The mocked tree is seen through umockdev's preload library: this process runs
            # under it too, as umockdev's Python bindings expect.
            python = python_with_gi()
            again = [python, os.path.abspath(sys.argv[0]), "run"] + given
            if not in_umockdev_preload():
                wrapper = shutil.which("umockdev-wrapper")
                if not wrapper:
                    raise RunError("umockdev-wrapper not found on PATH (Debian: umockdev)")
                os.execv(wrapper, [wrapper] + again)
            elif python != sys.executable:
                os.execv(python, again)
        if opts.record:
            os.makedirs(opts.record, exist_ok=True)
        run = Run(opts)
        run.catch_signals()
        try:
            status = (run_wine if opts.wine else run_linux)(run, command)
        finally:
            run.report()
        return status
    except RunError as e:
        sys.stderr.write("tunersim run: %s\n" % e)
        return 2
    except CannotStart as e:
        sys.stderr.write("tunersim run: %s\n" % e)
        return e.status
    except OSError as e:
        sys.stderr.write("tunersim run: %s\n" % e)
        return 2


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["run"]:
        return run_main(argv[1:])
    if argv[:1] == ["clean"]:
        return clean_main(argv[1:])
    p = argparse.ArgumentParser(
        description="Simulated serial TV tuner.",
        epilog="tunersim run --help: run a program with simulated tuners attached. "
        "tunersim clean --help: remove the wine prefix tunersim keeps.")
    p.add_argument("--link", help="symlink to point at the pty slave")
    p.add_argument("--control-port", type=int, default=0,
                   help="TCP control port on 127.0.0.1 (0 = any free)")
    p.add_argument("--ready-file", help="also write the READY line here")
    p.add_argument("--record", help="append every byte received to this file")
    opts = p.parse_args(argv)

    sim = Simulator(opts.link, opts.control_port, opts.ready_file, opts.record)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: sim.stop.set())
    sim.run()
    return 0



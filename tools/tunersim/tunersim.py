#!/usr/bin/env python3
"""tunersim from the sources: the package beside this file, run as the installed command runs it.

    tunersim.py --link ~/.wine/dosdevices/com5 --control-port 0 [--ready-file F] [--record F]

serves one simulated tuner on a pseudo-terminal and prints "READY <port> <slave-path>" once it
is serving; --record appends every byte received from the host to a file, as it arrives.

    tunersim.py run [--tuners N] [--tuner I:SETTINGS]... [--record DIR] [--wine] [-- PROGRAM]

runs a program with N simulated tuners attached. See "tunersim run --help" and tunersim(1)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tunersim.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())

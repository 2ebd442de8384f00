#!/usr/bin/env python3
"""A capture program's stand-in, for a tuner server set up with simulated tuners (`tunersim run`,
doc/tuner-server.md): writes a transport stream to standard output until it is stopped, as a
capture program writes the channel its tuner receives. Its 188-byte packets (sync byte, PID
0x100, a continuity counter) carry their number as text and no tables: a server passes them on
as they are, and its service scan finds no service in them.

    capture_standin.py [-]
"""
import signal
import struct
import sys
import time


def packet(n):
    header = struct.pack(">BHB", 0x47, 0x0100, 0x10 | (n & 0x0F))
    text = ("capture stand-in packet %d " % n).encode()
    return header + text + b"\xff" * (188 - len(header) - len(text))


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # a server stops its command so
    out = sys.stdout.buffer
    n = 0
    try:
        while True:  # about 600 kB a second, a terrestrial channel's rate
            out.write(b"".join(packet(n + i) for i in range(64)))
            out.flush()
            n += 64
            time.sleep(0.02)
    except (BrokenPipeError, KeyboardInterrupt):
        return 0


if __name__ == "__main__":
    sys.exit(main())

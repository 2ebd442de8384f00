"""Simulated serial TV tuners, and `tunersim run`, which runs a program with them attached where
its tuner library looks for them: on Linux /dev/ttyUSB0... of a USB device tree mocked by
umockdev, with --wine COM11... of a wine prefix listed by the driver's registry key. Standard
library only, but for `tunersim run` on Linux, which needs umockdev and its GObject bindings.

The modules: tuner (the tuner's state, replies and faults), simulator (a tuner served on a
pseudo-terminal), control (its control channel), settings (the settings of --tuner), run (one
`tunersim run`), linux and wine (its back ends), cli (the command line). The names below are the
ones the project's test drivers use."""

from .errors import RunError
from .linux import pass_tty_ioctls, usb_tty
from .run import command_lines
from .simulator import Simulator
from .wine import WinePrefix, registry_file

__all__ = ["RunError", "Simulator", "WinePrefix", "command_lines", "pass_tty_ioctls",
           "registry_file", "usb_tty"]

"""A simulated tuner's settings, as `tunersim run --tuner I:SETTINGS` gives them: one table holds
each setting's form, its lines in `tunersim run --help`, how its value is read and what it does
to a simulator. The parser, the help and the list in tunersim(1) (held to it by test_settings.py)
all come from it."""

import collections

from .errors import RunError
from .tuner import BUTTONS, DEFAULT_CHANNELS, FAULTS

UNLOCKED_BER = 5000

# form: as the help writes it ("name=TEXT"; a flag alone); help: its lines there; read: the
# value as given -> the value kept, None when it is not one (flags take none); command: the
# value kept -> the control channel's command that puts a simulator in that state, so that both
# mean the same (None: a setting of the device tree, not of the tuner).
Setting = collections.namedtuple("Setting", "form help read command")


def _number(value):
    return int(value) if value.isdigit() else None


def _button(value):
    return int(value) if value.isdigit() and 1 <= int(value) <= BUTTONS else None


def _fault_table(value):
    entries = (entry.partition(":") for entry in value.split("/"))
    return value if value and all(kind in FAULTS and (weight or "1").isdigit()
                                  for kind, _, weight in entries) else None


SETTINGS = collections.OrderedDict((form.partition("=")[0], Setting(form, help, read, command))
                                   for form, help, read, command in [
    ("name=TEXT",
     ["the programme on air at the tuner's channel (sent in code page 932)"],
     lambda v: v.encode("cp932") if v else None,
     lambda v: ["set", "program", v.hex()]),
    ("channel=N", ["the remote button the tuner is on, 1..12"], _button,
     lambda v: ["set", "button", str(v)]),
    ("network=dtt|bs", ["the network it receives"],
     lambda v: v.upper() if v.upper() in DEFAULT_CHANNELS else None,
     lambda v: ["set", "network", v]),
    ("off", ["switched off"], None, lambda v: ["set", "power", "off"]),
    ("unlocked", ["the signal is not locked (a bit-error figure of %d)" % UNLOCKED_BER], None,
     lambda v: ["set", "ber", str(UNLOCKED_BER)]),
    ("ber=N", ["the bit-error figure it reports (below 1000 is locked)"], _number,
     lambda v: ["set", "ber", str(v)]),
    ("start=MS", ["switched on, it reports power off and ignores keys for MS milliseconds"],
     _number, lambda v: ["set", "start", str(v)]),
    ("delay=MS", ["each reply waits MS milliseconds"], _number,
     lambda v: ["behave", "delay", str(v)]),
    ("silent", ["never answers"], None, lambda v: ["behave", "silent"]),
    ("root-only",
     ["its tty may be opened by root only (owner root, mode 0600; Linux only)"], None, None),
    ("faults=KIND:WEIGHT/...", [
        "each command meets a fault drawn from this table (weights are",
        "relative; \"faults=noise\" gives every command that fault), one of:",
        "  normal     the reply as it is",
        "  noise      line noise before the reply",
        "  split      the reply in pieces of 7 bytes, 60 ms apart",
        "  nul        a NUL after every byte",
        "  noprogram  the status without its programme line",
        "  mute       no reply to this command",
        "  late       the reply 36 s later, after the host's exchange has given up",
        "  off        the tuner switched off just before the command",
        "  unplug     the tuner unplugged as the command comes, plugged in 0.3 s later",
        "             (on Linux it leaves the mocked tree and comes back with the next",
        "             free /dev/ttyUSB name, as a tty still held by a program does)"],
     _fault_table, lambda v: ["faults"] + v.split("/")),
    ("seed=N", ["seeds the tuner's draws (default 0): the same seed, the same faults in turn"],
     _number, lambda v: ["seed", str(v)]),
    ("fault=KIND", ["the tuner's first command meets KIND, whatever the table says"],
     lambda v: v if v in FAULTS else None, lambda v: ["fault", v]),
])


def help_lines():
    """The settings as `tunersim run --help` lists them: the form, then its help, the lines after
    the first below it."""
    lines = []
    for setting in SETTINGS.values():
        first, *rest = setting.help
        lines.append("  %-14s %s" % (setting.form, first) if len(setting.form) <= 14
                     else "  %s  %s" % (setting.form, first))
        lines += [" " * 17 + line for line in rest]
    return "\n".join(lines) + "\n"


def parse_tuner_settings(text):
    """"I:KEY=VALUE,FLAG,..." -> (I, [(key, value)]), checked."""
    index, sep, rest = text.partition(":")
    if not sep or not index.isdigit():
        raise RunError("--tuner %s: expected I:SETTINGS, e.g. 2:channel=5,silent" % text)
    settings = []
    for item in rest.split(","):
        key, _, value = item.partition("=")
        key = key.strip()
        setting = SETTINGS.get(key)
        try:
            kept = setting.read(value) if setting and setting.read else None
        except UnicodeEncodeError:
            raise RunError("--tuner %s: the name cannot be written in code page 932" % text)
        if setting and (kept is not None if setting.read else not value):
            settings.append((key, kept))
        else:
            raise RunError("--tuner %s: bad setting '%s' (%s)" % (
                text, item, ", ".join(s.form for s in SETTINGS.values())))
    return int(index), settings


def apply_settings(sim, settings):
    """Puts a tuner in the state its settings say: network and channel first, so that a name
    lands on the channel chosen."""
    order = {"network": 0, "channel": 1}
    for key, value in sorted(settings, key=lambda kv: order.get(kv[0], 2)):
        command = SETTINGS[key].command
        if command is None:
            continue  # the tty's owner and mode: the device tree's, not the tuner's
        answer = sim.control(command(value))
        if answer != "ok":
            raise RunError("tuner setting %s: %s" % (key, answer))

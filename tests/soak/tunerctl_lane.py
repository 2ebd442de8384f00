#!/usr/bin/env python3
"""The soak's lane of tunerctl commands on Linux: one command at a time (tune, channel up and
down, power on and off), its tuner given by number or by address, against simulated tuners whose
commands meet random faults (unplugs, late replies ...), while another program now and then holds
a tuner's tty for a moment; then every command is held against what the tuners received.

    tunersim.py run --tuners 3 --record DIR --tuner I:faults=... -- \\
        tunerctl_lane.py run TUNERCTL --seconds N --seed S --out DIR/tunerctl.jsonl
    tunerctl_lane.py check DIR

The model: every key and switch a tuner received while a command ran belongs to that command;
it reached the tuner the command names (its place when the command started, for a number), at
most once; a command that succeeded had its switch and its key taken once each; one that failed
before sending anything sent nothing, and one that failed after its key was written says the key
may have reached the tuner. `check` prints the lane's figures and exits 1 on the first commands
that break the model. scripts/soak.sh runs both (--only tunerctl).
"""

import argparse
import collections
import fcntl
import glob
import json
import os
import random
import re
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "tunersim"))

KEYS = {str(b): b + 7 for b in range(1, 13)}
KEYS.update({"up": 23, "down": 26})
WAIT_S = 5          # the lane's --wait: a holder keeps a tty for up to 1.5 s
SETTLE_US = 500000  # an unplug this close to a command's start leaves its place open


def now_us():
    return time.monotonic_ns() // 1000


def hold_tty(tuner, seconds):
    """Another program: holds tuner `tuner`'s tty (its lock) for `seconds`, sending nothing."""
    from tunersim.linux import tty_entry_pty
    root = os.environ["UMOCKDEV_DIR"]
    path = "1-%d:1.0" % tuner
    for tty in glob.glob(os.path.join(root, "sys", "bus", "usb", "devices", path, "tty*")):
        try:
            fd = os.open(tty_entry_pty(root, os.path.basename(tty)),
                         os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            time.sleep(seconds)
        except OSError:
            pass
        finally:
            os.close(fd)


def run(options):
    rng = random.Random(options.seed)
    tuners = len([name for name in os.environ if name.startswith("TUNERSIM_CONTROL_")])
    end = time.monotonic() + options.seconds
    env = dict(os.environ, LC_ALL="C")
    with open(options.out, "w") as out:
        while time.monotonic() < end:
            command = rng.choice([["tune", str(rng.randint(1, 12))], ["channel", "up"],
                                  ["channel", "down"], ["power", "on"], ["power", "off"]])
            by_address = rng.random() < 0.5
            target = rng.randint(1, tuners)
            tuner = "1-%d:1.0" % target if by_address else str(target)
            holder = None
            if rng.random() < 0.2:
                holder = threading.Thread(target=hold_tty,
                                          args=(rng.randint(1, tuners), rng.uniform(0.2, 1.5)))
                holder.start()
            args = ["--wait", str(WAIT_S), "--tuner", tuner] + command
            start = now_us()
            done = subprocess.run([options.tunerctl] + args, capture_output=True, env=env,
                                  stdin=subprocess.DEVNULL)
            finish = now_us()
            if holder:
                holder.join()
            out.write(json.dumps({"args": args, "start": start, "end": finish,
                                  "status": done.returncode,
                                  "out": done.stdout.decode("utf-8", "replace"),
                                  "err": done.stderr.decode("utf-8", "replace")}) + "\n")
            out.flush()
    return 0


def tuner_events(folder):
    """Per tuner (1, 2, ...): its commands [(time, text)] and its plug events [(time, present)]."""
    commands, plugs = {}, {}
    for path in sorted(glob.glob(os.path.join(folder, "tuner*.faults"))):
        tuner = int(re.search(r"tuner(\d+)\.faults$", path).group(1))
        commands[tuner], plugs[tuner] = [], []
        with open(path) as f:
            for line in f:
                fields = line.split()
                when, fault, text = int(fields[0]), fields[1], fields[8].replace("_", " ")
                if fault in ("unplugged", "plugged"):
                    plugs[tuner].append((when, fault == "plugged"))
                else:
                    commands[tuner].append((when, text))
    return commands, plugs


def present_at(plugs, when):
    """The tuners plugged in at `when`."""
    present = []
    for tuner, events in sorted(plugs.items()):
        state = True
        for time_us, plugged in events:
            if time_us <= when:
                state = plugged
        if state:
            present.append(tuner)
    return present


def places(plugs, start):
    """The tuner at each place when a command starting at `start` listed the tuners: every
    arrangement the plug events within SETTLE_US allow."""
    moments = [start] + [t for events in plugs.values() for t, _ in events
                         if start <= t <= start + SETTLE_US]
    return [present_at(plugs, moment) for moment in moments]


def named_tuner(record):
    """The tuner the command's lines name, by its USB path (None when none is named)."""
    found = re.search(r"\(usb 1-(\d+):1\.0\)", record["out"] + record["err"])
    return int(found.group(1)) if found else None


def check_command(record, sent, plugs):
    """What is wrong with one command: a list of reasons (empty when it is held to the model)."""
    args, status, err = record["args"], record["status"], record["err"]
    problems = []
    command, operand = args[4], args[5]
    named = named_tuner(record)
    given = args[3]
    if ":" in given:
        meant = int(given.split("-")[1].split(":")[0])
        if named not in (None, meant):
            problems.append("its lines name tuner %s, not the address given" % named)
    else:
        arrangements = places(plugs, record["start"])
        place = int(given)
        possible = {arr[place - 1] for arr in arrangements if place <= len(arr)}
        if named is not None and named not in possible:
            problems.append("tuner %d was not at place %d when it started" % (named, place))
    switch = "SETPOWER on" if command == "tune" else \
        "SETPOWER " + operand if command == "power" else None
    key = "REMOTE %d" % KEYS[operand] if command in ("tune", "channel") else None
    acts = {tuner: [text for text in texts if text.startswith(("REMOTE", "SETPOWER"))]
            for tuner, texts in sent.items()}
    for tuner, texts in acts.items():
        if texts and tuner != named:
            problems.append("tuner %d, not the one named (%s), received %s"
                            % (tuner, named, texts))
        for text in set(texts):
            if texts.count(text) > 1:
                problems.append("tuner %d received %s %d times" % (tuner, text,
                                                                    texts.count(text)))
    mine = acts.get(named, [])
    if status == 0:
        for wanted in (switch, key):
            if wanted and mine.count(wanted) != 1:
                problems.append("done, but tuner %s received %s %d times"
                                % (named, wanted, mine.count(wanted)))
    elif status in (1, 3, 4):
        nothing_sent = ("held by another program", "not plugged in", "no such tuner",
                        "cannot be opened", "permission denied")
        if any(words in err for words in nothing_sent) and any(acts.values()):
            problems.append("failed before sending, yet the tuners received %s"
                            % {t: x for t, x in acts.items() if x})
        if key and key in mine and "may have reached the tuner" not in err:
            problems.append("failed after its key reached the tuner, and did not say it may have")
    else:
        problems.append("exit status %d" % status)
    return problems


def check(folder):
    with open(os.path.join(folder, "tunerctl.jsonl")) as f:
        records = [json.loads(line) for line in f if line.strip()]
    commands, plugs = tuner_events(folder)
    figures = collections.Counter()
    wrong = []
    for record in records:
        sent = {tuner: [text for when, text in events
                        if record["start"] <= when <= record["end"]]
                for tuner, events in commands.items()}
        figures["commands"] += 1
        figures["by address" if ":" in record["args"][3] else "by number"] += 1
        figures["exit %d" % record["status"]] += 1
        if "may have reached the tuner" in record["err"]:
            figures["key may have reached"] += 1
        if "held by another program" in record["err"]:
            figures["port held past --wait"] += 1
        figures["keys and switches received"] += sum(
            1 for texts in sent.values() for text in texts
            if text.startswith(("REMOTE", "SETPOWER")))
        problems = check_command(record, sent, plugs)
        if problems:
            wrong.append((record, problems))
    unplugs = sum(1 for events in plugs.values() for _, plugged in events if not plugged)
    print("tunerctl lane")
    for name in ("commands", "by number", "by address", "exit 0", "exit 1", "exit 3", "exit 4",
                 "key may have reached", "port held past --wait",
                 "keys and switches received"):
        print("  %-28s %6d" % (name, figures[name]))
    print("  %-28s %6d" % ("unplugs", unplugs))
    print("  %-28s %6d" % ("commands against the model", len(wrong)))
    for record, problems in wrong[:10]:
        print("WRONG tunerctl %s (exit %d): %s; %s" % (
            " ".join(record["args"]), record["status"], "; ".join(problems),
            (record["out"] + record["err"]).strip()))
    if not records:
        print("WRONG no command ran")
    return 1 if wrong or not records else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    runner = sub.add_parser("run")
    runner.add_argument("tunerctl")
    runner.add_argument("--seconds", type=float, default=60)
    runner.add_argument("--seed", type=int, default=0)
    runner.add_argument("--out", required=True)
    checker = sub.add_parser("check")
    checker.add_argument("folder")
    options = parser.parse_args()
    return run(options) if options.mode == "run" else check(options.folder)


if __name__ == "__main__":
    sys.exit(main())

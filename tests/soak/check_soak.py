#!/usr/bin/env python3
"""Holds every call of a soak against what the tuners met, and prints the soak's figures.

    check_soak.py DIR [--json-out FILE]

DIR is a soak's folder: calls.jsonl written by soak_host, and tunersim's --record files
(tuner<i>.faults: per command its time, the fault it met and the tuner's state after it).

Every command a tuner received belongs to the one call on that tuner that was in progress (the
host calls one tuner at a time). For each call the model works out, from its arguments and the
faults its commands met, the commands it should have sent and, in order, what it should have
returned and written: a call that succeeded gave the tuner's true values; one that failed met a
fault that explains it. While a tuner is unplugged the others may move up in the tuners' order
and the count may be one short, so the calls in progress then are held to less: their result is
success or the function's failure code, and any command the tuners received during them is
theirs. Each call is held to its own time: from the moment its own work could start (its first
command's arrival at the tuner, or the return of the call before it on the library's lock) to its
return, against the worst case of its own exchanges and pauses plus a small margin; a call that
queued behind others is not given their time. At most half of the calls may be held to less.
Exits 1 when a call, a command, a time, the share held to less or a leak figure (descriptors,
threads, child processes, on Windows the handles of each type) is wrong, listing the first ones;
the table of figures goes to standard output either way. test_check_soak.py holds it to its
own cases.

A soak of the USB library (calls.jsonl begun with "library": "ostrin", written by
ostrin_soak_host) is held against a model of the kivactl stand-in and of the library instead:
the calls come one at a time, each with the stand-in's fault and its call log.
"""

import bisect
import collections
import json
import os
import sys

FAILURE = {"GetCount": -8, "SetPower": -4, "SetChannel": -5, "GetProgramName": -6,
           "GetStatus": -7}
KEYS = {**{s: s + 7 for s in range(1, 13)}, 0: 23, -1: 26, -2: 5, -3: 2}
TIMEOUT_S = 35.0        # an exchange whose reply never comes
PAUSE_S = 0.5           # after a failed programme attempt
ATTEMPTS = 10
SPLIT_S = 1.5           # a status reply in tunersim's pieces
# The longest a call may legitimately take whatever it met (a tuner unplugged meanwhile).
LOOSE_BOUND_S = {"GetCount": 1.0, "SetPower": 35.0, "SetChannel": 35.0,
                 "GetProgramName": 10 * (35.0 + 0.5), "GetStatus": 70.0}
SLACK_S = 3.0           # the machine's margin on a call's own time: scheduling, discovery
FREED_S = 1.0           # a call's return after the next call on the library took its lock
LOOSE_SHARE = 0.5       # at most this share of the calls held to less: a run beyond proves little
RSS_GROWTH_KB = 2048    # more resident memory than this after the warm-up counts as a leak


class Command:
    def __init__(self, line):
        f = line.split()
        self.time = int(f[0])
        self.fault = f[1]
        self.power, self.network, self.button = f[2] == "1", f[3], int(f[4])
        self.channel, self.ber = f[5], int(f[7])
        self.name = bytes.fromhex(f[6]) if f[6] != "-" else b""
        self.text = f[8].replace("_", " ")

    def reply(self):
        """What the tuner's reply to this command carried: its power and, when on, the channel,
        the bit-error figure and the programme name (None without the programme line); None for
        a command other than the status query."""
        if self.text != "GETSTAT":
            return None
        if not self.power:
            return {"power": 0}
        return {"power": 1, "channel": int(self.channel), "ber": self.ber,
                "name": None if self.fault == "noprogram" else self.name}


def read_calls(folder):
    """The host's calls.jsonl: its head line (the seed and set-up), every call, and the figures
    by when they were taken."""
    calls, figures, head = [], {}, None
    with open(os.path.join(folder, "calls.jsonl")) as f:
        for line in f:
            record = json.loads(line)
            if "fn" in record:
                calls.append(record)
            elif "figures" in record:
                figures[record["figures"]] = record
            elif "seed" in record:
                head = record
    return head, calls, figures


def load(folder):
    head, calls, figures = read_calls(folder)
    tuners = {}
    for i in range(1, head["tuners"] + 1):
        with open(os.path.join(folder, "tuner%d.faults" % i)) as f:
            tuners[i] = [Command(line) for line in f if line.strip()]
    return head, calls, figures, tuners


def unplugged_periods(tuners):
    """When each tuner was out of the tree: from the command that unplugged it (the device goes
    between that record and the "unplugged" one) until it was plugged back."""
    periods = []
    for entries in tuners.values():
        start = unplug = None
        for c in entries:
            if c.fault == "unplug":
                unplug = c.time
            elif c.fault == "unplugged":
                start = unplug if unplug is not None else c.time
                unplug = None
            elif c.fault == "plugged" and start is not None:
                periods.append((start, c.time))
                start = None
        if start is not None:
            periods.append((start, float("inf")))
    return periods


LATE_S = 36.0           # tunersim's late reply
HELD_S = 2.0            # about a late reply's coming: the calls held to less, on either side


def in_progress(calls, time):
    """The call of `calls` (on one tuner, one at a time) in progress at `time`, or None."""
    return next((call for call in calls if call["start"] <= time <= call["end"]), None)


def exchanges(commands, pause=0.0):
    """The outcome of each exchange of one call, in order: the reply it read (a Command) or
    "timeout" or "failed" (the line dropped: nothing more reaches the tuner); and the call's
    time in seconds. The tuner answers one command after the other: a late reply holds back
    the replies behind it, and an exchange reads the first reply not yet read if it comes
    within the idle limit; `pause` follows every exchange (the programme query's attempts)."""
    waiting = collections.deque()
    outcomes, now, free = [], 0.0, 0.0
    for c in commands:
        if c.fault == "unplug":
            outcomes.append("failed")
            break
        handled = max(now, free)
        if c.fault != "mute":
            free = handled + (LATE_S if c.fault == "late" else 0.0)
            waiting.append((free, c))
        if waiting and waiting[0][0] <= now + TIMEOUT_S:
            arrival, reply = waiting.popleft()
            outcomes.append(reply)
            now = max(now, arrival) + pause
        else:
            outcomes.append("timeout")
            now += TIMEOUT_S + pause
    return outcomes, now


def model(call, commands, tuners):
    """(the commands the call should have sent, the result, the outputs, the bound in seconds),
    from its arguments and what its commands met; None for the outputs leaves them unchecked."""
    fn, index = call["fn"], call["index"]
    in_range = 0 <= index <= tuners
    nulls = call["nulls"]
    outcome, took = exchanges(commands, PAUSE_S if fn == "GetProgramName" else 0.0)
    if fn == "GetCount":
        if nulls[0]:
            return [], -8, {"a": -99}, 1
        return [], 0, {"a": tuners}, 1
    if not in_range:
        return [], FAILURE[fn], {}, 1
    if fn == "SetPower":
        return ["SETPOWER " + ("on" if call["on"] else "off")], 0, {}, took
    if fn == "SetChannel":
        key = KEYS.get(call["selector"])
        if key is None:
            return [], -5, {}, 1
        ok = bool(outcome) and not isinstance(outcome[0], str)
        return ["REMOTE %d" % key], 0 if ok else -5, {}, took
    if fn == "GetStatus":
        if nulls[1]:
            return [], -7, {"a": None if nulls[0] else -99, "b": -99}, 1
        want = ["GETSTAT"] * (1 if nulls[0] else 2)
        out = {}
        rest = list(outcome)
        out["a"] = -99
        if not nulls[0]:
            first = rest.pop(0) if rest else "failed"
            if not isinstance(first, str):
                out["a"] = 1 if (first.reply() or {}).get("power") else 0
        second = rest.pop(0) if rest else "failed"
        reply = second.reply() if not isinstance(second, str) else None
        if outcome and outcome[-1] == "failed":     # nothing after the line dropped reaches it
            want = want[:len(outcome)]
        if reply and "ber" in reply:
            out["b"] = 1 if reply["ber"] < 1000 else 0
            return want, 0, out, took
        out["b"] = 0
        return want, -7, out, took
    # GetProgramName
    if any(nulls):
        return [], -6, {"a": None if nulls[2] else -99, "name": ""}, 1
    size, channel = call["size"], -99
    for n, o in enumerate(outcome):
        reply = o.reply() if not isinstance(o, str) else None
        if reply and reply.get("name") is not None:
            channel = reply["channel"]
            if len(reply["name"]) + 1 < size:
                return (["GETSTAT"] * (n + 1), 0,
                        {"a": channel, "name": reply["name"].hex() + "00"}, took)
    want = ["GETSTAT"] * (len(outcome) if outcome and outcome[-1] == "failed" else ATTEMPTS)
    return want, -6, {"a": channel, "name": ""}, took + PAUSE_S * (ATTEMPTS - len(outcome))


def wrong(call, where, want, result, outputs):
    """What is wrong with the call against the model, or None."""
    sent = [c.text for c in call["commands"]]
    faults = [c.fault for c in call["commands"]]
    if sent != want:
        return "%s sent %s, should have sent %s (faults %s)" % (where, sent, want, faults)
    if call["result"] != result:
        return "%s returned %d, should have returned %d (faults %s)" % (where, call["result"],
                                                                       result, faults)
    for key, value in outputs.items():
        if value is not None and call[key] != value:
            return "%s wrote %s=%r, should have written %r (faults %s)" % (where, key, call[key],
                                                                          value, faults)
    return None


def own_starts(calls):
    """When each call's own work could start, in microseconds: the host's start, or later the
    moment the library was free for it, which is the end of the last other call that returned
    before its first command reached a tuner (before its end for a call that sent none), or up
    to FREED_S after (a call closes its port after leaving the library's lock, so its return
    can come just after the next call took the lock). A call that queued behind others on the
    lock is held to its own part alone."""
    ends = sorted((call["end"], n) for n, call in enumerate(calls))
    times = [end for end, _ in ends]
    starts = []
    for n, call in enumerate(calls):
        first = call["commands"][0].time if call.get("commands") else call["end"]
        j = bisect.bisect_right(times, first + FREED_S * 1e6) - 1
        while j >= 0 and ends[j][1] == n:
            j -= 1
        freed = times[j] if j >= 0 else call["start"]
        starts.append(max(call["start"], min(first, freed)))
    return starts


def figures_table(head, calls, figures, problems, starts=None):
    """The slowest call of each function, by its own time (from `starts`, else from its start),
    against its bound (call["bound"] plus the machine's margin), calls a minute and the leak
    figures, as the table's lines; what is wrong goes to `problems`."""
    slowest = {}
    for n, call in enumerate(calls):
        allowed = call["bound"] + SLACK_S
        took = (call["end"] - (starts[n] if starts else call["start"])) / 1e6
        if took > allowed:
            problems.append("call %s %s(index %d) of thread %d took %.1f s of its own, beyond its "
                            "bound of %.1f s" % (call["n"], call["fn"], call["index"],
                                                 call["thread"], took, allowed))
        slowest[call["fn"]] = max(slowest.get(call["fn"], (0, 0)), (took, allowed))
    table = []
    counts = collections.Counter(call["fn"] for call in calls)
    minutes = head["seconds"] / 60.0
    for fn in FAILURE:
        took, allowed = slowest.get(fn, (0, 0))
        table.append("%-15s %7d calls %8.1f a minute   slowest %6.2f s (its bound %.1f s)" % (
            fn, counts[fn], counts[fn] / minutes, took, allowed))
    table += leak_figures(figures, problems)
    return table


def leak_figures(figures, problems):
    """The figures after the warm-up and at the end as the table's lines; any growth (of the
    descriptors, threads, child processes, Windows handles of any type, or resident memory
    beyond its limit) goes to `problems`."""
    before, after = figures.get("after warm-up"), figures.get("at the end")
    if not before or not after:
        problems.append("the leak figures are missing")
        return []
    for key in ("fds", "threads", "children"):
        if after[key] > before[key]:
            problems.append("%s: %d after the warm-up, %d at the end" % (key, before[key],
                                                                        after[key]))
    if after["rssKb"] - before["rssKb"] > RSS_GROWTH_KB:
        problems.append("resident memory grew by %d KB" % (after["rssKb"] - before["rssKb"]))
    table = []
    for when, f in (("after warm-up:", before), ("at the end:   ", after)):
        table.append("%s %d fds, %d KB resident, %d threads, %d child processes"
                     % (when, f["fds"], f["rssKb"], f["threads"], f["children"]))
    if "handles" in after:
        # Windows: any type with more handles at the end than after the warm-up is a leak, but
        # for one handle of a type that was there by the middle of the run and no more came:
        # an object the process made once, when first needed (under wine the thread library's
        # mutex makes its event on its first contention: the hosts have theirs contended before
        # the run, and the kivactl stand-in uses the system's slim locks, which make none).
        halves = sorted((when, f) for when, f in figures.items() if when.startswith("first half"))
        middle = halves[-1][1]["handles"] if halves else before.get("handles", {})
        counts = []
        for t in sorted(set(before.get("handles", {})) | set(after["handles"])):
            was, now = before.get("handles", {}).get(t, 0), after["handles"].get(t, 0)
            once = now == was + 1 and middle.get(t, 0) == now
            if now > was and not once:
                problems.append("%s handles: %d after the warm-up, %d at the end"
                                % (t, was, now))
            counts.append("%s %d, %d%s" % (t, was, now, " (made once)" if once else ""))
        table.append("handles after warm-up, at the end: " + ", ".join(counts))
    return table


def check(folder):
    head, calls, figures, tuners = load(folder)
    periods = unplugged_periods(tuners)
    problems = []
    # Each command to its call: the call on that tuner in progress when it came.
    by_tuner = collections.defaultdict(list)
    for call in calls:
        call["commands"] = []
        call["loose"] = any(s <= call["end"] and call["start"] <= e for s, e in periods)
        tuner = 1 if call["index"] == 0 else call["index"]   # index 0 acts on the first
        if call["fn"] != "GetCount" and 1 <= tuner <= head["tuners"]:
            by_tuner[tuner].append(call)
    slack = head.get("clockUncertainty", 0)   # the host's clock against the tuners'
    loose = [(call["start"], call["end"]) for call in calls if call["loose"]]
    # A command belongs to the call on its tuner in progress when it came, else to the last one
    # begun before it. One that came while a tuner was unplugged may be another call's, whose
    # index has moved to this tuner: the call in progress on it is then held to less as well.
    # A late reply comes LATE_S after its command and is read by whichever exchange waits on the
    # tuner then: the replies behind it move up by one until a call opens the line afresh (its
    # purge drops what came before), and the commands sent meanwhile reach the tuner only once
    # the late reply is out, perhaps after their call has ended. The calls on the tuner about
    # then, but the one the late command was part of, are held to less too.
    for i, entries in tuners.items():
        mine = sorted(by_tuner[i], key=lambda c: c["start"])
        held = []   # (from, to, the call of the late command) about each late reply's coming
        for c in entries:
            if c.fault == "late":
                comes = c.time + LATE_S * 1e6
                held.append((comes - HELD_S * 1e6, comes + HELD_S * 1e6, in_progress(mine, c.time)))
        for start, end, part in held:
            for call in mine:
                if call is not part and call["start"] <= end and start <= call["end"]:
                    call["loose"] = True
        for c in entries:
            if c.fault in ("unplugged", "plugged"):
                continue
            owner = in_progress(mine, c.time)
            last = owner or next((call for call in reversed(mine)
                                  if call["start"] <= c.time + slack), None)
            if owner is None and last is not None and c.time > last["end"] + 2e6:
                last = None
            # A command the late command's own call sent behind it can come just after that call
            # ended, or as the next one begins: neither call is then held to its commands.
            unsure = [part for s, e, part in held if s <= c.time <= e and last is not part]
            if unsure or any(s <= c.time <= e for s, e in loose):
                for call in [owner] + unsure:
                    if call is not None:
                        call["loose"] = True
                continue
            owner = last
            if owner is None:
                problems.append("tuner %d received %s at %d during no call on it"
                                % (i, c.text, c.time))
                continue
            owner["commands"].append(c)
    for call in calls:
        fn = call["fn"]
        where = "call %s %s(index %d) of thread %d" % (call["n"], fn, call["index"], call["thread"])
        call["bound"] = LOOSE_BOUND_S[fn]
        if call["loose"]:
            if call["result"] not in (0, FAILURE[fn]):
                problems.append("%s returned %d" % (where, call["result"]))
            continue
        want, result, outputs, bound = model(call, call["commands"], head["tuners"])
        problem = wrong(call, where, want, result, outputs)
        if problem:
            problems.append(problem)
        call["bound"] = bound + SPLIT_S * sum(1 for c in call["commands"] if c.fault == "split")
    table = figures_table(head, calls, figures, problems, own_starts(calls))
    met = collections.Counter(c.fault for entries in tuners.values() for c in entries)
    table.append("faults met: " + ", ".join("%s %d" % kv for kv in sorted(met.items())))
    loose = sum(1 for c in calls if c["loose"])
    table.append("seed %d, %d calls, %d checked loosely (a tuner unplugged or a late reply "
                 "meanwhile)" % (head["seed"], len(calls), loose))
    if loose > LOOSE_SHARE * len(calls):
        problems.append("%d of %d calls checked loosely, more than %.0f%%: the run proves little "
                        "(fewer unplugs and late replies in the fault table)"
                        % (loose, len(calls), LOOSE_SHARE * 100))
    return table, problems


# ---- the USB library against the kivactl stand-in ----------------------------------------------

REMOTE_KEYS = {**{s: 0x1F37 + s for s in range(1, 13)}, 0: 0x1F47, -1: 0x1F4A}
BUTTONS = {key: s for s, key in REMOTE_KEYS.items()}
USB_PAUSE_S = 0.5       # after each failed programme attempt
USB_SLACK_S = 0.5       # per kivactl call under wine, and through the helper's pipe


class Killed(Exception):
    """The helper died in the middle of the call (held up at the function it was killed in)."""


class Standin:
    """The kivactl stand-in's simulated device, as tools/kivactl/kivactl.cpp keeps it: what lasts
    from call to call (power, channel, the device chosen, an initialised device) and, for one
    call, the fault the host set up."""

    def __init__(self, devices):
        self.devices, self.powered, self.channel = devices, True, 1
        self.selected, self.initialised = 0, False

    def begin(self, fault):
        kind, value = fault["kind"], fault["value"]
        self.log, self.fault = [], fault
        self.forced = {fault["function"]: value} if kind == "fail" else {}
        self.count = value if kind == "count" else self.devices
        self.status = value if kind == "status" else None
        self.reply = bytes.fromhex(fault["reply"]) if kind == "reply" else None
        self.chunks = {"split": [value, 128], "cut": [value, 0]}.get(kind, [])
        self.silent = kind == "silent"
        self.unplug_at = fault["function"] if kind == "unplug" else None
        self.killed_at = fault["function"] if kind == "killcall" else None
        self.pending, self.line = b"", b""

    def enter(self, function, arguments=""):
        """Logs a call; the forced result that replaces it, or None."""
        if function == self.killed_at:
            raise Killed()
        if function == self.unplug_at:
            self.unplug_at, self.initialised, self.pending, self.line = None, False, b"", b""
        self.log.append(function + (" " + arguments if arguments else ""))
        return self.forced.pop(function, None)

    def default_reply(self):
        return b"CHANNEL:%03d\r\nPROGRAM:Programme %d\r\nOK\r\n" % (self.channel, self.channel)

    def call(self, function, *arguments):
        """(result, outputs) of one kivactl call."""
        text = " ".join(str(a) for a in arguments)
        if function == "KivaDevCtrl_SendRemoteCommand":
            text = "%d 0x%04X" % arguments
        if function == "KivaDevCtrl_AccessFlashROM":
            text = "%d %d %d" % arguments
        forced = self.enter(function, text)
        if forced is not None:
            return forced, None
        if function == "DevCtrl_GetEnumDevice":
            return 0, self.count
        if function == "DevCtrl_SetGetEnumDevice":
            self.selected = arguments[0]
            return 0, None
        if function == "KivaDevCtrl_Initialize":
            if self.initialised:
                return -1, None
            if self.count == 0:
                return -2, None
            if not 1 <= self.selected <= self.count:
                return -1, None
            self.initialised, self.line, self.pending = True, b"", b""
            return 0, None
        if function == "KivaDevCtrl_Uninitialize":
            if not self.initialised:
                return -1, None
            self.initialised = False
            return 0, None
        if not self.initialised:
            return -1, None
        if function == "KivaDevCtrl_SetSTi7710Power":
            self.powered = arguments[1] != 0
            return 0, None
        if function == "KivaDevCtrl_SendRemoteCommand":
            button = BUTTONS.get(arguments[1])
            if button is None:
                return -1, None
            if button > 0:
                self.channel = button
            elif button == 0:
                self.channel = self.channel % 12 + 1
            else:
                self.channel = (self.channel + 10) % 12 + 1
            return 0, None
        if function == "KivaDevCtrl_GetStatus":
            if self.status is not None:
                return 0, self.status
            return 0, (0x80 if self.powered else 0) | (0x40 if self.powered else 0)
        direction = arguments[0]
        if direction == 1:   # "getstat\r"
            if not self.silent:
                self.pending = self.reply if self.reply is not None else self.default_reply()
            return 0, None
        if not self.pending:
            return 0, b""
        size = 128
        if self.chunks:
            size = max(0, self.chunks.pop(0))
        chunk, self.pending = self.pending[:size], self.pending[size:]
        return 0, chunk


def receive_reply(device):
    """ostrin's collection of one reply: the bytes delivered, or b"" (nothing)."""
    total, empty = b"", 0
    while True:
        result, chunk = device.call("KivaDevCtrl_AccessFlashROM", 0, 10, 10)
        if result != 0:
            return b""
        if chunk and len(total) + len(chunk) < 1024:
            total += chunk
        elif total:
            return total
        elif empty > 100:
            return b""
        else:
            empty += 1


def parse_reply(reply, size):
    """(name, channel) of a reply carrying all three keys, else None; the name cut to size - 1."""
    reply = reply.split(b"\0")[0]
    c = reply.find(b"CHANNEL:")
    p = reply.find(b"PROGRAM:", c) if c >= 0 else -1
    e = reply.find(b"\r\nOK", p) if p >= 0 else -1
    if e < 0:
        return None
    name = reply[p + 8:e][:max(size - 1, 0)]
    digits = reply[c + 8:].lstrip(b" \t\r\n\v\f")
    sign = -1 if digits[:1] == b"-" else 1
    digits = digits[1:] if digits[:1] in (b"-", b"+") else digits
    number = 0
    for d in digits:
        if not 48 <= d <= 57:
            break
        number = number * 10 + d - 48
    return name, max(-2**31, min(2**31 - 1, sign * number))


def usb_model(call, device):
    """(result, outputs, pauses) of one call of ostrin on the stand-in, which logs its kivactl
    calls: the library's rules for each entry point, opening and closing the device around it."""
    fn, index, nulls = call["fn"], call["index"], call["nulls"]
    if fn == "GetCount":
        if nulls[0]:
            return -8, {"a": -99}, 0
        result, count = device.call("DevCtrl_GetEnumDevice")
        return (-8, {"a": 0}, 0) if result != 0 else (0, {"a": count}, 0)
    failure = FAILURE[fn]
    untouched = {"a": -99, "b": -99, "name": ""}
    if not 1 <= index <= 4:     # negative ones too: nothing settles what they would select
        return -1, untouched, 0
    result, count = device.call("DevCtrl_GetEnumDevice")
    count = count if result == 0 else 0
    if count == 0:
        return -2, untouched, 0
    if count < 0:
        return -1, untouched, 0
    device.call("DevCtrl_SetGetEnumDevice", index)
    result, _ = device.call("KivaDevCtrl_Initialize")
    if result != 0:
        return (-2 if result == -2 else -1), untouched, 0
    result, outputs, pauses = usb_work(call, device, failure)
    device.call("KivaDevCtrl_Uninitialize")
    return result, outputs, pauses


def usb_work(call, device, failure):
    fn, nulls = call["fn"], call["nulls"]
    outputs = {"a": -99, "b": -99, "name": ""}
    if fn == "SetPower":
        result, _ = device.call("KivaDevCtrl_SetSTi7710Power", 0, call["on"])
        return (failure if result else 0), outputs, 0
    if fn == "SetChannel":
        key = REMOTE_KEYS.get(call["selector"])
        if key is None:
            return failure, outputs, 0
        result, _ = device.call("KivaDevCtrl_SendRemoteCommand", 0, key)
        return (failure if result else 0), outputs, 0
    if fn == "GetStatus":
        if nulls[0] or nulls[1]:
            return failure, outputs, 0
        outputs["a"] = outputs["b"] = 0
        result, status = device.call("KivaDevCtrl_GetStatus", 0)
        if result:
            return failure, outputs, 0
        outputs["a"], outputs["b"] = int(status & 0x80 != 0), int(status & 0x40 != 0)
        return 0, outputs, 0
    if any(nulls) or call["size"] < 1:
        return failure, outputs, 0
    result, status = device.call("KivaDevCtrl_GetStatus", 0)
    if result or status & 0xC0 != 0xC0:
        return failure, outputs, 0
    for attempt in range(10):
        device.call("KivaDevCtrl_AccessFlashROM", 1, 8, 1000)
        parsed = parse_reply(receive_reply(device), call["size"])
        if parsed:
            outputs["name"], outputs["a"] = parsed[0].hex() + "00", parsed[1]
            return 0, outputs, attempt
    return failure, outputs, 10


def check_usb(folder):
    head, calls, figures = read_calls(folder)
    calls.sort(key=lambda c: c["start"])   # the callers take turns: one call at a time
    device, problems, killed = Standin(head["tuners"]), [], 0
    for call in calls:
        fn = call["fn"]
        where = "call %s %s(index %d) of thread %d" % (call["n"], fn, call["index"], call["thread"])
        device.begin(call["fault"])
        try:
            result, outputs, pauses = usb_model(call, device)
        except Killed:
            # The helper died holding the call's first kivactl call: nothing reached the device,
            # the call failed with its own code and wrote what it writes in process when kivactl
            # fails with that code (GetCount its 0, GetStatus with both variables 0 and 0).
            killed += 1
            both = fn == "GetStatus" and not (call["nulls"][0] or call["nulls"][1])
            result, outputs, pauses = FAILURE[fn], {"a": 0 if fn == "GetCount" or both else -99,
                                                    "b": 0 if both else -99, "name": ""}, 0
        faults = call["fault"]["kind"]
        if call["log"] != device.log:
            problems.append("%s made the kivactl calls %s, should have made %s (fault %s)"
                            % (where, call["log"], device.log, faults))
        elif call["result"] != result:
            problems.append("%s returned %d, should have returned %d (fault %s)"
                            % (where, call["result"], result, faults))
        else:
            for key, value in outputs.items():
                if call[key] != value:
                    problems.append("%s wrote %s=%r, should have written %r (fault %s)"
                                    % (where, key, call[key], value, faults))
                    break
        if call["replugged"] != device.initialised:
            problems.append("%s left the device %s" % (
                where, "initialised" if call["replugged"] else "closed, the model has it open"))
        device.initialised = False      # the host plugs a device left open back in
        hang = call["fault"]["value"] / 1000.0 if call["fault"]["kind"] == "hang" else 0
        held = sum(1 for c in call["log"] if c.split()[0] == call["fault"]["function"])
        call["bound"] = pauses * USB_PAUSE_S + held * hang + len(call["log"]) * 0.01 + USB_SLACK_S
        if call["fault"]["kind"] == "killcall":
            call["bound"] += 3.0    # the helper killed after 0.3 s; its end noticed within 3 s
    table = figures_table(head, calls, figures, problems)
    met = collections.Counter(call["fault"]["kind"] for call in calls)
    table.append("faults met: " + ", ".join("%s %d" % kv for kv in sorted(met.items())))
    table.append("seed %d, %d calls%s" % (head["seed"], len(calls), ", the helper killed in %d"
                                          % killed if head.get("bridge") else ""))
    return table, problems


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "calls.jsonl")) as f:
        usb = json.loads(f.readline()).get("library") == "ostrin"
    table, problems = (check_usb if usb else check)(folder)
    print("\n".join(table))
    for p in problems[:20]:
        print("soak: " + p, file=sys.stderr)
    if problems:
        print("soak: %d problems; replay with --seed (the calls are in %s)"
              % (len(problems), os.path.join(folder, "calls.jsonl")), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

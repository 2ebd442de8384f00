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
theirs. Exits 1 when a call, a command, a time or a leak figure is wrong, listing the first
ones; the table of figures goes to standard output either way.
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
SLACK_S = 3.0           # start-up, scheduling and the tuner's own pauses, per call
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


def load(folder):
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
    tuners = {}
    for i in range(1, head["tuners"] + 1):
        with open(os.path.join(folder, "tuner%d.faults" % i)) as f:
            tuners[i] = [Command(line) for line in f if line.strip()]
    return head, calls, figures, tuners


def unplugged_periods(tuners):
    periods = []
    for entries in tuners.values():
        start = None
        for c in entries:
            if c.fault == "unplugged":
                start = c.time
            elif c.fault == "plugged" and start is not None:
                periods.append((start, c.time))
                start = None
        if start is not None:
            periods.append((start, float("inf")))
    return periods


LATE_S = 36.0           # tunersim's late reply


def exchanges(commands, carried=None, pause=0.0):
    """The outcome of each exchange of one call, in order: the reply it read (a Command) or
    "timeout" or "failed" (the line dropped: nothing more reaches the tuner); and the call's
    time in seconds. The tuner answers one command after the other: a late reply holds back
    the replies behind it, and an exchange reads the first reply not yet read if it comes
    within the idle limit. `carried` is a late reply to the call before, come after this call
    opened the line; `pause` follows every exchange (the programme query's attempts)."""
    waiting = collections.deque([(0.0, carried)] if carried else [])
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


def model(call, commands, tuners, carried=None):
    """(the commands the call should have sent, the result, the outputs, the bound in seconds),
    from its arguments and what its commands met; None for the outputs leaves them unchecked."""
    fn, index = call["fn"], call["index"]
    in_range = 0 <= index <= tuners
    nulls = call["nulls"]
    outcome, took = exchanges(commands, carried, PAUSE_S if fn == "GetProgramName" else 0.0)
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
    # begun before it (a tuner held by a late reply reads the commands behind it only once that
    # reply is out). One that came while a tuner was unplugged may be another call's, whose index
    # has moved to this tuner: the call in progress on it is then held to less as well.
    for i, entries in tuners.items():
        mine = sorted(by_tuner[i], key=lambda c: c["start"])
        for call, after in zip(mine, mine[1:] + [None]):
            call["next"] = after
        for c in entries:
            if c.fault in ("unplugged", "plugged"):
                continue
            owner = next((call for call in mine if call["start"] <= c.time <= call["end"]), None)
            strays = any(s <= c.time <= e for s, e in loose)
            if strays:
                if owner is not None:
                    owner["loose"] = True
                continue
            if owner is None:
                owner = next((call for call in reversed(mine) if call["start"] <= c.time + slack),
                             None)
                if owner is not None and c.time > owner["end"] + 2e6:
                    owner = None
            if owner is None:
                problems.append("tuner %d received %s at %d during no call on it"
                                % (i, c.text, c.time))
                continue
            owner["commands"].append(c)
    # A late reply to a call's last command can come after the next call on the tuner opened
    # the line, and be read there.
    for call in calls:
        call["carried"] = [None]
    for call in calls:
        last = call["commands"][-1] if call["commands"] else None
        after = call.get("next")
        if last is not None and last.fault == "late" and after is not None \
                and after["start"] < last.time + LATE_S * 1e6 < after["end"]:
            after["carried"].append(last)
    for call in calls:
        fn = call["fn"]
        where = "call %s %s(index %d) of thread %d" % (call["n"], fn, call["index"], call["thread"])
        call["bound"] = LOOSE_BOUND_S[fn]
        if call["loose"]:
            if call["result"] not in (0, FAILURE[fn]):
                problems.append("%s returned %d" % (where, call["result"]))
            continue
        found = []
        for carried in call["carried"]:
            want, result, outputs, bound = model(call, call["commands"], head["tuners"], carried)
            found.append(wrong(call, where, want, result, outputs))
            if not found[-1]:
                break
        if found[-1]:
            problems.append(found[0])
        call["bound"] = bound + SPLIT_S * sum(1 for c in call["commands"] if c.fault == "split")
    # A call may take its own bound and those of the calls it queued behind on the library lock:
    # the ones that ended while it was in progress, or up to a second after it (both returning
    # at about the same moment).
    slowest, by_end = {}, sorted(calls, key=lambda c: c["end"])
    ends = [call["end"] for call in by_end]
    for call in calls:
        allowed = call["bound"] + SLACK_S
        j = bisect.bisect_right(ends, call["end"] + 1e6) - 1
        while j >= 0 and ends[j] > call["start"]:
            if by_end[j] is not call:
                allowed += by_end[j]["bound"] + SLACK_S
            j -= 1
        took = (call["end"] - call["start"]) / 1e6
        if took > allowed:
            problems.append("call %s %s(index %d) of thread %d took %.1f s, beyond its bound of "
                            "%.1f s" % (call["n"], call["fn"], call["index"], call["thread"],
                                        took, allowed))
        slowest[call["fn"]] = max(slowest.get(call["fn"], (0, 0)), (took, allowed))
    table = []
    counts = collections.Counter(call["fn"] for call in calls)
    minutes = head["seconds"] / 60.0
    for fn in FAILURE:
        took, allowed = slowest.get(fn, (0, 0))
        table.append("%-15s %7d calls %8.1f a minute   slowest %6.2f s (its bound %.1f s)" % (
            fn, counts[fn], counts[fn] / minutes, took, allowed))
    before, after = figures.get("after warm-up"), figures.get("at the end")
    if not before or not after:
        problems.append("the leak figures are missing")
    else:
        for key in ("fds", "threads", "children"):
            if after[key] > before[key]:
                problems.append("%s: %d after the warm-up, %d at the end" % (key, before[key],
                                                                            after[key]))
        if after["rssKb"] - before["rssKb"] > RSS_GROWTH_KB:
            problems.append("resident memory grew by %d KB" % (after["rssKb"] - before["rssKb"]))
        table.append("after warm-up: %d fds, %d KB resident, %d threads, %d child processes"
                     % (before["fds"], before["rssKb"], before["threads"], before["children"]))
        table.append("at the end:    %d fds, %d KB resident, %d threads, %d child processes"
                     % (after["fds"], after["rssKb"], after["threads"], after["children"]))
    met = collections.Counter(c.fault for entries in tuners.values() for c in entries)
    table.append("faults met: " + ", ".join("%s %d" % kv for kv in sorted(met.items())))
    table.append("seed %d, %d calls, %d checked loosely (a tuner unplugged meanwhile)"
                 % (head["seed"], len(calls), sum(1 for c in calls if c["loose"])))
    return table, problems


def main():
    folder = sys.argv[1]
    table, problems = check(folder)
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

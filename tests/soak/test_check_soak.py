#!/usr/bin/env python3
"""check_soak.py held to its own cases: a short soak of the Linux build recorded as it ran
(fixtures/clean: calls.jsonl and the tuners' .faults records, 92 calls, one unplug) is accepted,
and each fault a soak must see, put into a copy of it, is rejected with its reason.

    python3 tests/soak/test_check_soak.py
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_soak  # noqa: E402

CLEAN = os.path.join(HERE, "fixtures", "clean")


class Folder:
    """A copy of the clean soak's folder, its calls and records as lists to change."""

    def __init__(self, path):
        self.path = path
        with open(os.path.join(path, "calls.jsonl")) as f:
            self.lines = [json.loads(line) for line in f]
        self.records = {}
        for i in (1, 2, 3):
            with open(os.path.join(path, "tuner%d.faults" % i)) as f:
                self.records[i] = f.read().splitlines()

    def call(self, thread, n):
        return next(c for c in self.lines if c.get("thread") == thread and c.get("n") == n)

    def figures(self, when):
        return next(c for c in self.lines if c.get("figures") == when)

    def save(self):
        with open(os.path.join(self.path, "calls.jsonl"), "w") as f:
            f.writelines(json.dumps(line) + "\n" for line in self.lines)
        for i, lines in self.records.items():
            with open(os.path.join(self.path, "tuner%d.faults" % i), "w") as f:
                f.writelines(line + "\n" for line in lines)


# ---- the faults put in, each with the words of the problem it must give ------------------------

def descriptor_more(folder):
    folder.figures("at the end")["fds"] += 1


def thread_more(folder):
    folder.figures("at the end")["threads"] += 1


def child_more(folder):
    folder.figures("at the end")["children"] += 1


def event_handle_more(folder):
    # A Windows soak's figures: the process's handles by type.
    folder.figures("after warm-up")["handles"] = {"Event": 12, "File": 3, "Thread": 5}
    folder.figures("at the end")["handles"] = {"Event": 13, "File": 3, "Thread": 5}


def with_first_half(folder, events):
    """Windows figures with a count in the middle of the run: Event handles 12 after the
    warm-up, `events` in the middle and at the end."""
    event_handle_more(folder)
    half = dict(folder.figures("after warm-up"), figures="first half 3")
    half["handles"] = dict(half["handles"], Event=events)
    folder.lines.insert(folder.lines.index(folder.figures("at the end")), half)
    folder.figures("at the end")["handles"]["Event"] = events


def events_left_early(folder):
    # Seven events left open by one fault before the middle, none after.
    with_first_half(folder, 19)


def wrong_lock(folder):
    # GetStatus on tuner 3 at the start, far from the unplug (tuner 1, 31 s later): locked, as
    # the tuner said, written as not locked.
    folder.call(0, 0)["b"] = 0


def command_twice(folder):
    # SetChannel(3, 0) sent its REMOTE 23 twice, 1 ms apart.
    record = folder.records[3]
    n = next(i for i, line in enumerate(record) if line.endswith(" REMOTE_23"))
    time, rest = record[n].split(" ", 1)
    record.insert(n + 1, "%d %s" % (int(time) + 1000, rest))


def past_its_time(folder):
    # The run's last call, SetChannel on tuner 1, returned a minute after its reply came.
    folder.call(0, 21)["end"] += 60 * 1000000


def name_fills_the_buffer(folder):
    # GetProgramName(1) got a name of 10 bytes and its NUL into a buffer of 11: the library
    # refuses a name that exactly fills the buffer, tries ten times and returns -6.
    call = folder.call(3, 3)
    call["size"] = len(bytes.fromhex(call["name"]))


def most_calls_loose(folder):
    # Tuner 2 unplugged from the first call to the last: every call held to less.
    first = min(c["start"] for c in folder.lines if "fn" in c)
    last = max(c["end"] for c in folder.lines if "fn" in c)
    state = " 1 DTT 1 011 - 12 -"
    folder.records[2] = (["%d unplug%s" % (first - 1, state), "%d unplugged%s" % (first, state)]
                         + folder.records[2] + ["%d plugged%s" % (last + 1, state)])


FAULTS = [
    ("a descriptor more at the end", descriptor_more, "fds: 4 after the warm-up, 5 at the end"),
    ("a thread more at the end", thread_more, "threads: 5 after the warm-up, 6 at the end"),
    ("a child process more at the end", child_more,
     "children: 0 after the warm-up, 1 at the end"),
    ("an Event handle more at the end", event_handle_more,
     "Event handles: 12 after the warm-up, 13 at the end"),
    ("Event handles left after a fault in the first half", events_left_early,
     "Event handles: 12 after the warm-up, 19 at the end"),
    ("a wrong value far from any unplug", wrong_lock,
     "call 0 GetStatus(index 3) of thread 0 wrote b=0, should have written 1"),
    ("a command sent twice", command_twice,
     "call 0 SetChannel(index 3) of thread 3 sent ['REMOTE 23', 'REMOTE 23'], should have sent "
     "['REMOTE 23']"),
    ("a call past its own time", past_its_time,
     "call 21 SetChannel(index 1) of thread 0 took 60.1 s of its own, beyond its bound of 3.0 s"),
    ("a name that exactly fills the buffer", name_fills_the_buffer,
     "call 3 GetProgramName(index 1) of thread 3 sent ['GETSTAT'], should have sent "
     "['GETSTAT', 'GETSTAT', 'GETSTAT'"),
    ("most calls held to less", most_calls_loose,
     "92 of 92 calls checked loosely, more than 50%"),
]


class CheckSoakTest(unittest.TestCase):

    def check(self, fault=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "soak")
            shutil.copytree(CLEAN, path)
            if fault:
                folder = Folder(path)
                fault(folder)
                folder.save()
            return check_soak.check(path)

    def test_the_clean_soak_is_accepted(self):
        table, problems = self.check()
        self.assertEqual(problems, [])
        self.assertIn("seed 24, 92 calls, 4 checked loosely (a tuner unplugged or a late reply "
                      "meanwhile)", table)

    def test_one_handle_made_once_by_the_middle_is_no_leak(self):
        table, problems = self.check(lambda folder: with_first_half(folder, 13))
        self.assertEqual(problems, [])
        self.assertIn("Event 12, 13 (made once)", table[-3])

    def test_each_fault_is_rejected_with_its_reason(self):
        for title, fault, reason in FAULTS:
            with self.subTest(title):
                _, problems = self.check(fault)
                self.assertTrue(any(reason in p for p in problems),
                                "%r not among %s" % (reason, problems))


if __name__ == "__main__":
    unittest.main()

/*
 * These tests cover Diagnose and ErrorJson. Diagnose turns the library's failure line, together
 * with the facts tunerctl gathered, into an error code, a message and the port. Those facts are
 * the tuner listing, the number found, the open's outcome, the exchange counts and the time spent
 * waiting for a held port. ErrorJson turns a diagnosis into one JSON object. Helpers build the
 * Facts: Found sets a count and an access, Denied adds group ownership to a denied open, and
 * Journal records exchange outcomes for CountExchanges to summarise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Arguments.h"
#include "Diagnosis.h"

namespace {

using tunerctl::Access;
using tunerctl::Diagnose;
using tunerctl::Diagnosis;
using tunerctl::Facts;
using tunerctl::PortAccess;

// The library's own line is passed to every Diagnose call here; a quick failure keeps it unchanged
// as the message.
const char kLibrary[] = "tuner 2: VARNEL_SetChannel failed with -5";

// Tuner 2 and a key-sending command, so each expected message begins "tuner 2:".
tunerctl::Invocation Tuner2Channel() {
  return tunerctl::ParseArguments({"--tuner", "2", "channel", "5"});
}

// The port is set only when two or more tuners exist, because tuner 2 is the second one listed;
// with 1 or 0 found, no-such-tuner carries no port.
Facts Found(size_t count, Access access = Access::kOpens, const char* reason = "") {
  Facts facts;
  facts.found = count;
  facts.port = count >= 2 ? "/dev/ttyUSB1" : "";
  facts.access.access = access;
  facts.access.reason = reason;
  return facts;
}

// The join command is built from the group name. An empty group or a group that may not open the
// port falls back to the bare reason in the message.
Facts Denied(const char* group, bool groupMayOpen, bool userListed) {
  Facts facts = Found(2, Access::kDenied, "Permission denied");
  facts.access.group = group;
  facts.access.groupMayOpen = groupMayOpen;
  facts.access.user = "rec";
  facts.access.userListedInGroup = userListed;
  facts.access.joinCommand = std::string("sudo adduser rec ") + group;
  return facts;
}

using Outcome = varnel::ExchangeOutcome;

// A held port's journal of the given exchanges.
varnel::ExchangeJournal Journal(std::initializer_list<Outcome> outcomes) {
  varnel::ExchangeJournal journal;
  for (Outcome outcome : outcomes) journal.Add(outcome);
  return journal;
}

// What the system said, in the order tunerctl asks: the listing, the tuner's place in it, the
// open, and last what the exchanges met.
TEST(Diagnosis, DecisionTable) {
  // A failed listing comes first: no count or port fact is consulted after it.
  Facts unlisted;
  unlisted.listed = false;
  unlisted.listProblem = "/sys/class/tty cannot be read (No such file or directory)";
  // One unanswered exchange counted from exchange 0 gives 35 s. Setting keyWritten adds the hint
  // that the key may have reached the tuner.
  Facts slow = Found(2);
  slow.exchanges = tunerctl::CountExchanges(Journal({Outcome::kUnanswered}), 0);
  slow.keyWritten = true;
  Facts quick = Found(2);
  quick.exchanges = tunerctl::CountExchanges(Journal({Outcome::kAnswered}), 0);
  // Busy outranks the exchange facts: the slow exchanges copied here leave no trace in the busy
  // message.
  Facts slowButBusy = Found(2, Access::kBusy, "Device or resource busy");
  slowButBusy.exchanges = slow.exchanges;
  Facts waitedForBusy = Found(2, Access::kBusy, "Device or resource busy");
  // 30100 ms of waiting is reported as "waited 30 s" with the --wait hint; a heldMs of zero
  // reports no wait.
  waitedForBusy.heldMs = 30100;
  Facts rootOnly = Denied("root", false, false);
  // With adminOnly set, the group advice is replaced by the administrator line followed by
  // adminHint.
  rootOnly.access.adminOnly = true;
  rootOnly.access.adminHint = "an administrator can give it a group of tuner users";
  struct Case {
    const char* title;
    Facts facts;
    Diagnosis want;
  };
  const Case cases[] = {
      {"listing fails",
       unlisted,
       {"no-ports",
        "tuner 2: the tuners cannot be listed: /sys/class/tty cannot be read (No such file or "
        "directory)",
        ""}},
      {"one tuner", Found(1), {"no-such-tuner", "tuner 2: no such tuner, 1 found", ""}},
      {"none", Found(0), {"no-such-tuner", "tuner 2: no such tuner, 0 found", ""}},
      {"gone",
       Found(2, Access::kMissing, "No such file or directory"),
       {"port-gone",
        "tuner 2: /dev/ttyUSB1 is gone (No such file or directory); was the tuner unplugged?",
        "/dev/ttyUSB1"}},
      {"denied, the user not in the group",
       Denied("dialout", true, false),
       {"permission-denied",
        "tuner 2: permission denied on /dev/ttyUSB1, which belongs to group dialout: add user "
        "rec to it (sudo adduser rec dialout), then log in again",
        "/dev/ttyUSB1"}},
      {"denied, the user added but not logged in again",
       Denied("dialout", true, true),
       {"permission-denied",
        "tuner 2: permission denied on /dev/ttyUSB1, which belongs to group dialout: user rec is "
        "in that group, but not in this session; log in again",
        "/dev/ttyUSB1"}},
      {"denied, the group may not open it either",
       Denied("dialout", false, false),
       {"permission-denied", "tuner 2: permission denied on /dev/ttyUSB1 (Permission denied)",
        "/dev/ttyUSB1"}},
      {"denied, owner unknown",
       Denied("", true, false),
       {"permission-denied", "tuner 2: permission denied on /dev/ttyUSB1 (Permission denied)",
        "/dev/ttyUSB1"}},
      {"busy, however long the call took",
       slowButBusy,
       {"port-busy", "tuner 2: /dev/ttyUSB1 is held by another program", "/dev/ttyUSB1"}},
      {"busy after waiting for it",
       waitedForBusy,
       {"port-busy",
        "tuner 2: /dev/ttyUSB1 is held by another program; waited 30 s for it (--wait)",
        "/dev/ttyUSB1"}},
      {"denied, only the administrator may open it",
       rootOnly,
       {"permission-denied",
        "tuner 2: permission denied on /dev/ttyUSB1: only the administrator may open it; an "
        "administrator can give it a group of tuner users",
        "/dev/ttyUSB1"}},
      {"another error",
       Found(2, Access::kFailed, "Input/output error"),
       {"open-failed", "tuner 2: /dev/ttyUSB1 cannot be opened: Input/output error",
        "/dev/ttyUSB1"}},
      {"opens; the key's exchange waited out the reply time",
       slow,
       {"no-answer",
        "tuner 2: the tuner did not answer: waited 35 s, one exchange of 35 s; check that it is "
        "plugged in and powered; the key may have reached the tuner (tunerctl --tuner 2 name "
        "shows what is on air)",
        "/dev/ttyUSB1"}},
      {"opens; a quick failure", quick, {"library", kLibrary, "/dev/ttyUSB1"}},
  };
  // Each case compares the error, message and port separately, so a failure shows which of the
  // three differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Diagnosis got = Diagnose(Tuner2Channel(), kLibrary, c.facts);
    EXPECT_EQ(got.error, c.want.error);
    EXPECT_EQ(got.message, c.want.message);
    EXPECT_EQ(got.port, c.want.port);
  }
}

// A silent tuner: the exchanges that went unanswered, in the whole command (a status whose
// power exchange was answered waited out one, not two; tune's switch is one of them), and a reply
// that came late, in place of the next one.
TEST(Diagnosis, TheWaitIsTheExchangesThatWentUnanswered) {
  // Short names keep the journals in the table readable.
  const Outcome U = Outcome::kUnanswered, A = Outcome::kAnswered, O = Outcome::kOther;
  const struct {
    std::vector<std::string> args;
    varnel::ExchangeJournal journal;
    // The wait still counts every unanswered exchange in the command. For example, tune's three U
    // from exchange 1 report 105 s, so from does not trim the total.
    int from;  // the failed call's first exchange
    const char* message;
  } cases[] = {
      {{"status"},
       Journal({U, U}),
       0,
       "the tuner did not answer: waited 70 s, 2 exchanges of 35 s each"},
      {{"status"},
       Journal({A, U}),
       0,
       "the tuner did not answer: waited 35 s, one exchange of 35 s"},
      {{"name"},
       Journal({U, U, U, U, U, U, U, U, U, U}),
       0,
       "the tuner did not answer: waited 350 s, 10 exchanges of 35 s each"},
      {{"tune", "5"},
       Journal({U, U, U}),
       1,
       "the tuner did not answer: waited 105 s, 3 exchanges of 35 s each"},
      {{"tune", "5"},
       Journal({U, O, A}),
       1,
       "the tuner answered late: a reply came after its exchange had given up (waited 35 s, one "
       "exchange of 35 s), in place of the next one"},
      {{"status"},
       Journal({U, O}),
       0,
       "the tuner did not answer: waited 35 s, one exchange of 35 s, and one reply came late, "
       "after its exchange had given up"},
  };
  // These facts leave keyWritten false, so no key hint follows. No --tuner is given, so each
  // message begins "tuner 1:".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Facts facts = Found(2);
    facts.exchanges = tunerctl::CountExchanges(c.journal, c.from);
    // An empty library line: only the exchange facts can decide the message here.
    const Diagnosis got = Diagnose(tunerctl::ParseArguments(c.args), "", facts);
    EXPECT_EQ(got.error, "no-answer");
    EXPECT_EQ(got.message,
              std::string("tuner 1: ") + c.message + "; check that it is plugged in and powered");
  }
  // With no unanswered exchange, an answered one followed by an unexpected reply reads as the
  // wrong kind of answer, not as silence.
  Facts other = Found(2);
  other.exchanges = tunerctl::CountExchanges(Journal({A, O}), 0);
  EXPECT_EQ(Diagnose(tunerctl::ParseArguments({"status"}), "", other).message,
            "tuner 1: the tuner answered something else than a status");
}

// count names no tuner. Found(0) therefore yields the library's line unchanged, and a failed
// listing carries no "tuner N:" prefix.
TEST(Diagnosis, CountHasNoTunerToLookFor) {
  const tunerctl::Invocation count = tunerctl::ParseArguments({"--tuner", "3", "count"});
  EXPECT_EQ(Diagnose(count, "VARNEL_GetCount failed with -8", Found(0)).message,
            "VARNEL_GetCount failed with -8");
  Facts unlisted;
  unlisted.listed = false;
  unlisted.listProblem = "why";
  EXPECT_EQ(Diagnose(count, "", unlisted).message, "the tuners cannot be listed: why");
}

// Fields appear only where they apply: tuner when one was named, port when non-empty, function and
// result when a function is given.
TEST(Diagnosis, ErrorJsonIsOneObjectWithTheFactsThatApply) {
  const Diagnosis busy = {"port-busy", "tuner 2: COM12 is held by another program", "COM12"};
  EXPECT_EQ(tunerctl::ErrorJson(Tuner2Channel(), busy, "VARNEL_SetChannel", -5),
            "{\"tuner\":2,\"error\":\"port-busy\",\"message\":\"tuner 2: COM12 is held by "
            "another program\",\"port\":\"COM12\",\"function\":\"VARNEL_SetChannel\","
            "\"result\":-5}");
  // The message holds quotes and a trailing backslash, so the expected JSON shows both escaped. A
  // --usb count names no tuner, so "tuner" is omitted.
  const Diagnosis missing = {"no-library", "--usb needs \"ostrin.dll\"\\", ""};
  EXPECT_EQ(tunerctl::ErrorJson(tunerctl::ParseArguments({"--usb", "count"}), missing, "", 0),
            "{\"error\":\"no-library\",\"message\":\"--usb needs \\\"ostrin.dll\\\"\\\\\"}");
}

}  // namespace

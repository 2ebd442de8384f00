/*
 * Turns a tuner call's outcome into an Account: the exit status, one line for standard error and,
 * with --json, an error object. AccountOf first looks for a power switch the library reported done
 * that the status read after it does not confirm, then for a non-zero result. A USB library
 * failure is reported as the library's own line. A serial failure goes through GatherFacts, which
 * lists the ports again, counts the exchange journal and probes the port; Diagnose then picks the
 * most specific explanation from those facts. Exchange counts from `call.from` decide the verdict,
 * while earlier entries still feed the waited time and the late-reply note.
 */
#include "Diagnosis.h"

#include <cstdio>
#include <vector>

namespace tunerctl {
namespace {

// Cases are tried in order: a port only the administrator may open; then, when the group, the user
// or whether the group may open it is unknown, just the platform's reason; then a user listed in
// the group but not in this session; and otherwise the advice to join the group, with the join
// command when there is one.
std::string Denied(const std::string& port, const PortAccess& access) {
  const std::string what = "permission denied on " + port;
  if (access.adminOnly) return what + ": only the administrator may open it; " + access.adminHint;
  if (access.group.empty() || !access.groupMayOpen || access.user.empty()) {
    return what + (access.reason.empty() ? "" : " (" + access.reason + ")");
  }
  if (access.userListedInGroup) {
    return what + ", which belongs to group " + access.group + ": user " + access.user +
           " is in that group, but not in this session; log in again";
  }
  const std::string how = access.joinCommand.empty() ? "" : " (" + access.joinCommand + ")";
  return what + ", which belongs to group " + access.group + ": add user " + access.user +
         " to it" + how + ", then log in again";
}

// The library's function (`call.step`, the one that failed) and code, with a hint where the code
// alone tells more: what is said when nothing more precise is known.
std::string LibraryLine(const TunerLibrary& library, const Invocation& invocation,
                        const Call& call) {
  // Example: a USB call failing with -2 reads "tuner 1: <function> failed with -2 (no USB tuner
  // attached)"; a serial library gets no hint.
  std::string line = TunerPrefix(invocation) + Function(library, call.step) + " failed with " +
                     std::to_string(call.result);
  if (!IsUsb(library)) return line;
  if (call.result == -2) {
    line += " (no USB tuner attached)";
  } else if (call.result == -5 && call.step == Command::kChannel && IsNetwork(invocation)) {
    line += " (a USB tuner has no network keys)";
  } else if (call.result == -1) {
    line += " (no such tuner, or it could not be opened)";
  }
  return line;
}

// Whether the listing has the tuner at the port where it was found when the command started.
bool StillListed(const Invocation& invocation, const std::vector<TunerPort>& ports) {
  for (const TunerPort& port : ports) {
    // Both the port and the address must match, so a different tuner now sitting on the same port
    // counts as gone.
    if (port.port == invocation.port && SameAddress(AddressOf(port), invocation.address)) {
      return true;
    }
  }
  return false;
}

// What tunerctl can find out about a serial tuner after its call failed on the port it holds:
// its exchanges, whether it is still listed there (a tuner that left is gone, and its port says
// why), and, for a programme name the tuner answered but refused, whether its status says off.
Facts GatherFacts(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  const Call& call) {
  Facts facts;
  std::vector<TunerPort> ports;
  facts.listed = platform.ListPorts(&ports, &facts.listProblem);
  // The number of tuners found, used for "no such tuner, N found".
  facts.found = ports.size();
  facts.port = invocation.port;
  facts.held = call.held;
  // A call that never held the port returns here, before the journal is read or the port is
  // probed.
  if (!call.held) return facts;
  facts.exchanges = CountExchanges(call.journal, call.from);
  const varnel::ExchangeJournal& journal = call.journal;
  // True only for a channel call whose first exchange is inside the journal's kept entries and did
  // not fail to write. Example: from 3, count 5, outcomes[3] unanswered gives true.
  facts.keyWritten = call.step == Command::kChannel && journal.count > call.from &&
                     call.from < varnel::ExchangeJournal::kSize &&
                     journal.outcomes[call.from] != varnel::ExchangeOutcome::kWriteFailed;
  if (!facts.listed) return facts;
  // The port is only probed when the tuner has left its place or a read or write failed on the
  // line.
  if (!StillListed(invocation, ports) || facts.exchanges.lost > 0) {
    // Tried while this process still holds it: a port that is there would be busy.
    facts.access = platform.TryPort(facts.port);
    if (facts.access.access != Access::kMissing) {
      facts.access.access = Access::kMissing;
      facts.access.reason = "its line was lost";
    }
    return facts;
  }
  const Exchanges& e = facts.exchanges;
  // Only a name call whose exchanges were all answered as expected gets a status read, to tell a
  // refusal caused by the power being off.
  if (call.step == Command::kName && e.unanswered == 0 && e.other == 0) {
    facts.poweredOff = SwitchedOff(library, ReadStatus(library, invocation.tuner));
  }
  return facts;
}

// The diagnosis of a failed call of `call.step`.
Diagnosis DiagnoseCall(Platform& platform, const TunerLibrary& library,
                       const Invocation& invocation, const Call& call) {
  const std::string libraryLine = LibraryLine(library, invocation, call);
  // USB failures carry no port and get no facts gathered.
  if (IsUsb(library)) return {"library", libraryLine, ""};
  return Diagnose(invocation, libraryLine, GatherFacts(platform, library, invocation, call));
}

// A power switch the library reported done, and the tuner's status read after it: done only when
// that status shows the state switched to.
bool Unconfirmed(const TunerLibrary& library, const Call& call) {
  const Confirmation& confirmation = call.confirmation;
  // A negative ReportedPower (state unreadable) also differs from 1 and 0, so an unreadable status
  // counts as unconfirmed.
  return call.result == 0 && confirmation.made &&
         ReportedPower(library, confirmation.status) != (confirmation.on ? 1 : 0);
}

// What the tuner said instead, or why its state could not be read (the status call's own
// diagnosis).
Diagnosis DiagnoseUnconfirmed(Platform& platform, const TunerLibrary& library,
                              const Invocation& invocation, const Call& call) {
  const Confirmation& confirmation = call.confirmation;
  const std::string tuner = TunerPrefix(invocation);
  std::string message = tuner + "power " + (confirmation.on ? "on" : "off") + " sent, but ";
  std::string port;
  const int power = ReportedPower(library, confirmation.status);
  const Exchanges exchanges = CountExchanges(call.journal, confirmation.from);
  if (power >= 0) {
    message += std::string("the tuner says its power is ") + (power != 0 ? "on" : "off");
    if (confirmation.asks > 1) {
      message += " (asked " + std::to_string(confirmation.asks) + " times)";
    }
  } else if (confirmation.status.result == 0 && exchanges.unanswered == 0 && exchanges.other == 0 &&
             exchanges.lost == 0) {
    message += "its power state could not be read: the tuner did not report it";
  } else {
    // Diagnoses the status read as a failed status call from the confirmation's first exchange; a
    // status result of 0 is replaced by the status error so the library line names a failure.
    Call status = call;
    status.result =
        confirmation.status.result != 0 ? confirmation.status.result : VARNEL_ERROR_GET_STATUS;
    status.step = Command::kStatus;
    status.from = confirmation.from;
    const Diagnosis why = DiagnoseCall(platform, library, invocation, status);
    // Every message DiagnoseCall builds begins with this same tuner prefix; it is cut so the
    // reason reads on after "but".
    message += "its power state could not be read: " + why.message.substr(tuner.size());
    port = why.port;
  }
  // Tune switches the power before selecting, so an unconfirmed switch means the channel key was
  // never sent.
  if (invocation.command == Command::kTune) message += "; no key sent";
  return {"unconfirmed", message, port};
}

long long Seconds(long long ms) {
  // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
  return (ms + 500) / 1000;
}

// A failure after a channel key was written: the tuner may have taken it.
Diagnosis WithKeyNote(const Invocation& invocation, const Facts& facts, Diagnosis diagnosis) {
  if (facts.keyWritten) {
    diagnosis.message += "; the key may have reached the tuner (tunerctl --tuner " +
                         TunerArgument(invocation) + " name shows what is on air)";
  }
  return diagnosis;
}

}  // namespace

Account Format(const Invocation& invocation, const Diagnosis& diagnosis,
               const std::string& function, int result, int status) {
  Account account;
  account.status = status;
  account.line = "tunerctl: " + diagnosis.message;
  if (invocation.json) account.json = ErrorJson(invocation, diagnosis, function, result);
  return account;
}

std::string SilentWait(int exchanges) {
  const std::string each = std::to_string(kReplySeconds) + " s";
  // Example: 3 exchanges give "waited 3×kReplySeconds s, 3 exchanges of kReplySeconds s each", and
  // 1 gives "one exchange of" instead.
  return "waited " + std::to_string(exchanges * kReplySeconds) + " s, " +
         (exchanges == 1 ? "one exchange of " + each
                         : std::to_string(exchanges) + " exchanges of " + each + " each");
}

Exchanges CountExchanges(const varnel::ExchangeJournal& journal, int from) {
  using Outcome = varnel::ExchangeOutcome;
  Exchanges e;
  // Only the first kSize outcomes are stored, so a longer journal is counted up to kSize.
  const int kept = journal.count < varnel::ExchangeJournal::kSize ? journal.count
                                                                  : varnel::ExchangeJournal::kSize;
  for (int i = 0; i < kept; ++i) {
    const Outcome outcome = journal.outcomes[i];
    e.waited += outcome == Outcome::kUnanswered ? 1 : 0;
    // A status query answered by another command's reply, just after an exchange that gave up.
    if (outcome == Outcome::kOther && i > 0 && journal.outcomes[i - 1] == Outcome::kUnanswered) {
      e.late = true;
    }
    // `waited` and `late` cover every kept exchange; the counts below cover only the failing
    // call's, from `from` on.
    if (i < from) continue;
    e.unanswered += outcome == Outcome::kUnanswered ? 1 : 0;
    e.other += outcome == Outcome::kOther ? 1 : 0;
    // A failed write and a failed read both count as a lost line.
    e.lost += outcome == Outcome::kWriteFailed || outcome == Outcome::kReadFailed ? 1 : 0;
  }
  return e;
}

int UnreachedResult(Command step) {
  // Maps a step to the varnel error for its function; count, list and tune all fall to the count
  // error.
  switch (step) {
    case Command::kPower:
      return VARNEL_ERROR_SET_POWER;
    case Command::kChannel:
      return VARNEL_ERROR_SET_CHANNEL;
    case Command::kName:
      return VARNEL_ERROR_GET_PROGRAM_NAME;
    case Command::kStatus:
      return VARNEL_ERROR_GET_STATUS;
    default:
      return VARNEL_ERROR_GET_COUNT;
  }
}

Diagnosis Diagnose(const Invocation& invocation, const std::string& libraryLine,
                   const Facts& facts) {
  const std::string tuner = TunerPrefix(invocation);
  // Checked in order: a listing that failed, a command without a tuner, then a tuner found at no
  // port at all.
  if (!facts.listed) {
    return {"no-ports", tuner + "the tuners cannot be listed: " + facts.listProblem, ""};
  }
  if (!HasTuner(invocation.command)) return {"library", libraryLine, ""};
  if (facts.port.empty()) {  // not listed before the call, nor now
    return {"no-such-tuner", tuner + "no such tuner, " + std::to_string(facts.found) + " found",
            ""};
  }
  const std::string& port = facts.port;
  const PortAccess& access = facts.access;
  switch (access.access) {
    case Access::kMissing:
      return WithKeyNote(
          invocation, facts,
          {"port-gone", tuner + port + " is gone (" + access.reason + "); was the tuner unplugged?",
           port});
    case Access::kDenied:
      return {"permission-denied", tuner + Denied(port, access), port};
    case Access::kBusy:
      // The wait is only mentioned when time was spent waiting for the port.
      return {"port-busy",
              tuner + port + " is held by another program" +
                  (facts.heldMs > 0
                       ? "; waited " + std::to_string(Seconds(facts.heldMs)) + " s for it (--wait)"
                       : ""),
              port};
    case Access::kFailed:
      return {"open-failed", tuner + port + " cannot be opened: " + access.reason, port};
    case Access::kOpens:
      break;
  }
  Diagnosis diagnosis = {"library", libraryLine, port};
  const Exchanges& e = facts.exchanges;
  // Unanswered exchanges win over wrong answers, and both win over a switched-off tuner; with none
  // of these, the library's own line stands.
  if (e.unanswered > 0) {
    diagnosis = {"no-answer",
                 tuner + "the tuner did not answer: " + SilentWait(e.waited) +
                     (e.late ? ", and one reply came late, after its exchange had given up" : "") +
                     "; check that it is plugged in and powered",
                 port};
  } else if (e.other > 0) {
    diagnosis = {"no-answer",
                 e.late ? tuner +
                              "the tuner answered late: a reply came after its exchange had "
                              "given up (" +
                              SilentWait(e.waited) +
                              "), in place of the next one; check that it is plugged in and "
                              "powered"
                        : tuner + "the tuner answered something else than a status",
                 port};
  } else if (facts.poweredOff) {
    diagnosis = {"power-off",
                 tuner + "the tuner is switched off; switch it on first (tunerctl --tuner " +
                     TunerArgument(invocation) + " power on)",
                 port};
  }
  return WithKeyNote(invocation, facts, diagnosis);
}

std::string ErrorJson(const Invocation& invocation, const Diagnosis& diagnosis,
                      const std::string& function, int result) {
  std::string json = "{" + TunerJson(invocation);
  // TunerJson is empty for count and list, so the comma is added only when something follows the
  // "{". Example: {"tuner":1,"address":"COM11","error":"port-busy",...}.
  if (json.size() > 1) json += ",";
  json +=
      "\"error\":" + JsonString(diagnosis.error) + ",\"message\":" + JsonString(diagnosis.message);
  if (!diagnosis.port.empty()) json += ",\"port\":" + JsonString(diagnosis.port);
  // An empty function name, as given by AccountOf for a bare diagnosis, leaves out both function
  // and result.
  if (!function.empty()) {
    json += ",\"function\":" + JsonString(function) + ",\"result\":" + std::to_string(result);
  }
  return json + "}";
}

std::string TunerJson(const Invocation& invocation) {
  if (!HasTuner(invocation.command)) return "";
  std::string json;
  // Tuner 0 (an address not plugged in) is left out, so only the address is written.
  if (invocation.tuner > 0) json = "\"tuner\":" + std::to_string(invocation.tuner);
  if (!invocation.address.empty()) {
    json +=
        (json.empty() ? "" : ",") + std::string("\"address\":") + JsonString(invocation.address);
  }
  return json;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

Account AccountOf(const Invocation& invocation, const Diagnosis& diagnosis) {
  // For a failure that has no library call: exit status kExitFailed and no function or result in
  // the JSON.
  return Format(invocation, diagnosis, "", 0, kExitFailed);
}

Account AccountOf(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  const Call& call) {
  // Checked before the result, since an unconfirmed switch has result 0; it is reported against
  // the power function with result 0 and kExitUnconfirmed.
  if (Unconfirmed(library, call)) {
    return Format(invocation, DiagnoseUnconfirmed(platform, library, invocation, call),
                  Function(library, Command::kPower), 0, kExitUnconfirmed);
  }
  if (call.result == 0) return Account();
  return Format(invocation, DiagnoseCall(platform, library, invocation, call),
                Function(library, call.step), call.result, kExitFailed);
}

}  // namespace tunerctl

#include "Diagnosis.h"

#include <cstdio>
#include <vector>

namespace tunerctl {
namespace {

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

// What tunerctl can find out about a serial tuner after its call failed. A programme name refused
// quickly by a tuner whose port opens: its status says whether it is switched off.
Facts GatherFacts(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  const Call& call) {
  Facts facts;
  facts.elapsedMs = call.elapsedMs;
  facts.heldMs = call.heldMs;
  std::vector<TunerPort> ports;
  facts.listed = platform.ListPorts(&ports, &facts.listProblem);
  facts.found = ports.size();
  if (facts.listed && HasTuner(invocation.command)) {
    facts.port = TunersPort(invocation, ports);
    if (!facts.port.empty()) facts.access = platform.TryPort(facts.port);
  }
  if (call.step == Command::kName && facts.access.access == Access::kOpens && !facts.port.empty() &&
      call.elapsedMs < kNoAnswerMs) {
    facts.poweredOff = SwitchedOff(library, ReadStatus(library, invocation.tuner));
  }
  return facts;
}

// The diagnosis of a failed call of `call.step`.
Diagnosis DiagnoseCall(Platform& platform, const TunerLibrary& library,
                       const Invocation& invocation, const Call& call) {
  const std::string libraryLine = LibraryLine(library, invocation, call);
  if (IsUsb(library)) return {"library", libraryLine, ""};
  return Diagnose(invocation, libraryLine, GatherFacts(platform, library, invocation, call));
}

// A power switch the library reported done, and the tuner's status read after it: done only when
// that status shows the state switched to.
bool Unconfirmed(const TunerLibrary& library, const Call& call) {
  const Confirmation& confirmation = call.confirmation;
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
  if (power >= 0) {
    message += std::string("the tuner says its power is ") + (power != 0 ? "on" : "off");
  } else if (confirmation.status.result == 0 && confirmation.elapsedMs < kNoAnswerMs) {
    message += "its power state could not be read: the tuner did not report it";
  } else {
    Call status;
    status.result = confirmation.status.result;
    status.step = Command::kStatus;
    status.elapsedMs = confirmation.elapsedMs;
    status.heldMs = confirmation.heldMs;
    const Diagnosis why = DiagnoseCall(platform, library, invocation, status);
    message += "its power state could not be read: " + why.message.substr(tuner.size());
    port = why.port;
  }
  if (invocation.command == Command::kTune) message += "; no key sent";
  return {"unconfirmed", message, port};
}

}  // namespace

std::string TunersPort(const Invocation& invocation, const std::vector<TunerPort>& ports) {
  // The port the tuner had before the call is its own; the one now at its place may be the next
  // tuner's, moved up after an unplug.
  if (!invocation.port.empty()) return invocation.port;
  if (static_cast<size_t>(invocation.tuner) <= ports.size() && invocation.tuner > 0) {
    return ports[static_cast<size_t>(invocation.tuner) - 1].port;
  }
  return "";
}

Account Format(const Invocation& invocation, const Diagnosis& diagnosis,
               const std::string& function, int result, int status) {
  Account account;
  account.status = status;
  account.line = "tunerctl: " + diagnosis.message;
  if (invocation.json) account.json = ErrorJson(invocation, diagnosis, function, result);
  return account;
}

int ExchangesWaited(long long elapsedMs) {
  const long long exchange = kReplySeconds * 1000LL;
  return static_cast<int>((elapsedMs + exchange - kNoAnswerMs) / exchange);
}

std::string SilentWait(long long elapsedMs) {
  const int exchanges = ExchangesWaited(elapsedMs);
  const std::string each = std::to_string(kReplySeconds) + " s";
  return "waited " + std::to_string(Seconds(elapsedMs)) + " s, " +
         (exchanges == 1 ? "one exchange of " + each
                         : std::to_string(exchanges) + " exchanges of " + each + " each");
}

long long Seconds(long long ms) {
  return (ms + 500) / 1000;
}

Diagnosis Diagnose(const Invocation& invocation, const std::string& libraryLine,
                   const Facts& facts) {
  const std::string tuner = TunerPrefix(invocation);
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
      return {"port-gone",
              tuner + port + " is gone (" + access.reason + "); was the tuner unplugged?", port};
    case Access::kDenied:
      return {"permission-denied", tuner + Denied(port, access), port};
    case Access::kBusy:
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
  if (facts.elapsedMs >= kNoAnswerMs) {
    return {"no-answer",
            tuner + "the tuner did not answer: " + SilentWait(facts.elapsedMs) +
                "; check that it is plugged in and powered",
            port};
  }
  if (facts.poweredOff) {
    return {"power-off",
            tuner + "the tuner is switched off; switch it on first (tunerctl --tuner " +
                TunerArgument(invocation) + " power on)",
            port};
  }
  return {"library", libraryLine, port};
}

std::string ErrorJson(const Invocation& invocation, const Diagnosis& diagnosis,
                      const std::string& function, int result) {
  std::string json = "{" + TunerJson(invocation);
  if (json.size() > 1) json += ",";
  json +=
      "\"error\":" + JsonString(diagnosis.error) + ",\"message\":" + JsonString(diagnosis.message);
  if (!diagnosis.port.empty()) json += ",\"port\":" + JsonString(diagnosis.port);
  if (!function.empty()) {
    json += ",\"function\":" + JsonString(function) + ",\"result\":" + std::to_string(result);
  }
  return json + "}";
}

std::string TunerJson(const Invocation& invocation) {
  if (!HasTuner(invocation.command)) return "";
  std::string json;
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
  return Format(invocation, diagnosis, "", 0, kExitFailed);
}

Account AccountOf(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  const Call& call) {
  if (Unconfirmed(library, call)) {
    return Format(invocation, DiagnoseUnconfirmed(platform, library, invocation, call),
                  Function(library, Command::kPower), 0, kExitUnconfirmed);
  }
  if (call.result == 0) return Account();
  return Format(invocation, DiagnoseCall(platform, library, invocation, call),
                Function(library, call.step), call.result, kExitFailed);
}

}  // namespace tunerctl

#include "Diagnosis.h"

#include <cstdio>
#include <vector>

namespace tunerctl {
namespace {

std::string Denied(const std::string& port, const PortAccess& access) {
  const std::string what = "permission denied on " + port;
  if (access.group.empty() || !access.groupMayOpen || access.user.empty()) {
    return what + (access.reason.empty() ? "" : " (" + access.reason + ")");
  }
  if (access.userListedInGroup) {
    return what + ", which belongs to group " + access.group + ": user " + access.user +
           " is in that group, but not in this session; log in again";
  }
  return what + ", which belongs to group " + access.group + ": add user " + access.user +
         " to it (sudo adduser " + access.user + " " + access.group + "), then log in again";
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
  std::vector<TunerPort> ports;
  facts.listed = platform.ListPorts(&ports, &facts.listProblem);
  facts.found = ports.size();
  // The port the tuner had before the call is its own; the one now at its place may be the next
  // tuner's, moved up after an unplug.
  if (facts.listed && HasTuner(invocation.command)) {
    facts.port = invocation.port;
    if (facts.port.empty() && static_cast<size_t>(invocation.tuner) <= ports.size()) {
      facts.port = ports[static_cast<size_t>(invocation.tuner) - 1].port;
    }
    if (!facts.port.empty()) facts.access = platform.TryPort(facts.port);
  }
  if (invocation.command == Command::kName && facts.access.access == Access::kOpens &&
      !facts.port.empty() && call.elapsedMs < kNoAnswerMs) {
    int power = -1;
    int lock = 0;
    library.getStatus(invocation.tuner, &power, &lock);
    facts.poweredOff = power == 0;
  }
  return facts;
}

// The serial library returns 0 for a power switch whether the tuner answered or not; one that
// waited out the reply time got no answer.
bool Unconfirmed(const TunerLibrary& library, const Call& call) {
  return call.result == 0 && !IsUsb(library) && call.powerSwitchMs >= kNoAnswerMs;
}

Diagnosis DiagnoseUnconfirmed(const Invocation& invocation, const Call& call) {
  const std::string what = invocation.command == Command::kTune || invocation.on ? "on" : "off";
  std::string message = TunerPrefix(invocation) + "power " + what +
                        " sent, but the tuner did not confirm it (no answer in " +
                        std::to_string(Seconds(call.powerSwitchMs)) + " s)";
  if (invocation.command == Command::kTune) message += "; then it took the key";
  message += "; check with tunerctl --tuner " + TunerArgument(invocation) + " status";
  return {"unconfirmed", message, ""};
}

Account Format(const Invocation& invocation, const Diagnosis& diagnosis,
               const std::string& function, int result, int status) {
  Account account;
  account.status = status;
  account.line = "tunerctl: " + diagnosis.message;
  if (invocation.json) account.json = ErrorJson(invocation, diagnosis, function, result);
  return account;
}

}  // namespace

std::string SilentWaitReason(Command command) {
  const std::string each = std::to_string(kReplySeconds) + " s each";
  switch (command) {
    case Command::kTune:
      return "two exchanges (power, then the key), " + each;
    case Command::kStatus:
      return "two exchanges (power state, then signal), " + each;
    case Command::kName:
      return "ten attempts, " + each + " and a 0.5 s pause after each";
    case Command::kCount:
    case Command::kList:
    case Command::kPower:
    case Command::kChannel:
      break;
  }
  return "one exchange of " + std::to_string(kReplySeconds) + " s";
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
      return {"port-busy", tuner + port + " is held by another program", port};
    case Access::kFailed:
      return {"open-failed", tuner + port + " cannot be opened: " + access.reason, port};
    case Access::kOpens:
      break;
  }
  if (facts.elapsedMs >= kNoAnswerMs) {
    return {"no-answer",
            tuner + "the tuner did not answer: waited " + std::to_string(Seconds(facts.elapsedMs)) +
                " s, " + SilentWaitReason(invocation.command) +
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
    return Format(invocation, DiagnoseUnconfirmed(invocation, call),
                  Function(library, Command::kPower), 0, kExitUnconfirmed);
  }
  if (call.result == 0) return Account();
  const std::string libraryLine = LibraryLine(library, invocation, call);
  const Diagnosis diagnosis =
      IsUsb(library)
          ? Diagnosis{"library", libraryLine, ""}
          : Diagnose(invocation, libraryLine, GatherFacts(platform, library, invocation, call));
  return Format(invocation, diagnosis, Function(library, call.step), call.result, kExitFailed);
}

}  // namespace tunerctl

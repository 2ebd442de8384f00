#include "Diagnosis.h"

#include <cstdio>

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
  if (static_cast<size_t>(invocation.tuner) > facts.found) {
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
                std::to_string(invocation.tuner) + " power on)",
            port};
  }
  return {"library", libraryLine, port};
}

std::string ErrorJson(const Invocation& invocation, const Diagnosis& diagnosis,
                      const std::string& function, int result) {
  std::string json = "{";
  if (HasTuner(invocation.command)) json += "\"tuner\":" + std::to_string(invocation.tuner) + ",";
  json +=
      "\"error\":" + JsonString(diagnosis.error) + ",\"message\":" + JsonString(diagnosis.message);
  if (!diagnosis.port.empty()) json += ",\"port\":" + JsonString(diagnosis.port);
  if (!function.empty()) {
    json += ",\"function\":" + JsonString(function) + ",\"result\":" + std::to_string(result);
  }
  return json + "}";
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

}  // namespace tunerctl

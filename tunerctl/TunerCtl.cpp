#include "TunerCtl.h"

#include <atomic>
#include <chrono>

namespace tunerctl {
namespace {

// Large enough for any name: a tuner's whole reply is at most 1023 bytes.
constexpr int kNameCapacity = 1024;

const char* FunctionName(Command command) {
  switch (command) {
    case Command::kCount:
    case Command::kList:
      return "GetCount";
    case Command::kPower:
      return "SetPower";
    case Command::kChannel:
    case Command::kTune:
      return "SetChannel";
    case Command::kName:
      return "GetProgramName";
    case Command::kStatus:
      return "GetStatus";
  }
  return "";
}

std::string Function(const TunerLibrary& library, Command command) {
  return std::string(library.prefix) + "_" + FunctionName(command);
}

bool IsButton(const Invocation& invocation) {
  return invocation.selector >= 1;
}
bool IsNetwork(const Invocation& invocation) {
  return invocation.selector <= -2;
}

// A name can hold line breaks (a USB tuner's name runs to the end of its reply): the human line
// stays one line.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

const char* JsonBool(int value) {
  return value != 0 ? "true" : "false";
}

// What the channel command (and tune) says it did.
std::string ChannelWords(const Invocation& invocation) {
  if (IsButton(invocation)) return "channel " + invocation.selection + " selected";
  if (IsNetwork(invocation)) return "network " + invocation.selection + " selected";
  return "channel " + invocation.selection;
}

std::string ChannelJson(const Invocation& invocation) {
  if (IsButton(invocation)) return ",\"channel\":" + invocation.selection;
  if (IsNetwork(invocation)) return ",\"network\":\"" + invocation.selection + "\"";
  return ",\"channel\":\"" + invocation.selection + "\"";
}

bool IsUsb(const TunerLibrary& library) {
  return std::string(library.prefix) == "OSTRIN";
}

long long MsSince(Clock& clock, Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count();
}

// The serial library returns 0 for a power switch whether the tuner answered or not; one that
// waited out the reply time got no answer, and `reading` says so.
int SetPower(const TunerLibrary& library, Clock& clock, int tuner, bool on, Reading* reading) {
  const Clock::TimePoint start = clock.Now();
  const int result = library.setPower(tuner, on ? 1 : 0);
  const long long elapsedMs = MsSince(clock, start);
  if (result == 0 && !IsUsb(library) && elapsedMs >= kNoAnswerMs) {
    reading->unconfirmed = true;
    reading->unconfirmedMs = elapsedMs;
  }
  return result;
}

// The library calls of the command; fills `reading` with what they wrote. `step` is the function
// called last, which a watcher reads while it runs and which failed when the result is not 0.
int CallLibrary(const TunerLibrary& library, Clock& clock, const Invocation& invocation,
                Reading* reading, std::atomic<Command>* step) {
  const int tuner = invocation.tuner;
  const auto call = [step](Command function) { step->store(function); };
  switch (invocation.command) {
    case Command::kCount:
    case Command::kList:
      call(Command::kCount);
      return library.getCount(&reading->count);
    case Command::kPower:
      call(Command::kPower);
      return SetPower(library, clock, tuner, invocation.on, reading);
    case Command::kTune: {
      call(Command::kPower);
      const int result = SetPower(library, clock, tuner, true, reading);
      if (result != 0) return result;
      call(Command::kChannel);
      return library.setChannel(tuner, invocation.selector);
    }
    case Command::kChannel:
      call(Command::kChannel);
      return library.setChannel(tuner, invocation.selector);
    case Command::kName: {
      call(Command::kName);
      char name[kNameCapacity] = {};
      int size = kNameCapacity;
      const int result = library.getProgramName(tuner, name, &size, &reading->channel);
      reading->name.assign(name);
      return result;
    }
    case Command::kStatus:
      call(Command::kStatus);
      return library.getStatus(tuner, &reading->power, &reading->lock);
  }
  return -1;
}

// What tunerctl can find out about the tuner after its call failed. A programme name refused
// quickly by a tuner whose port opens: its status says whether it is switched off.
Facts GatherFacts(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  long long elapsedMs) {
  Facts facts;
  facts.elapsedMs = elapsedMs;
  std::vector<TunerPort> ports;
  facts.listed = platform.ListPorts(&ports, &facts.listProblem);
  facts.found = ports.size();
  if (facts.listed && HasTuner(invocation.command) &&
      static_cast<size_t>(invocation.tuner) <= ports.size()) {
    facts.port = ports[static_cast<size_t>(invocation.tuner) - 1].port;
    facts.access = platform.TryPort(facts.port);
  }
  if (invocation.command == Command::kName && facts.access.access == Access::kOpens &&
      !facts.port.empty() && elapsedMs < kNoAnswerMs) {
    int power = -1;
    int lock = 0;
    library.getStatus(invocation.tuner, &power, &lock);
    facts.poweredOff = power == 0;
  }
  return facts;
}

// A switched-off serial tuner has no signal figure, so varnel fails its status after reading the
// power state: for tunerctl that is the tuner's status, not a failure.
bool IsOffStatus(const TunerLibrary& library, const Invocation& invocation, int result,
                 const Reading& reading, Command step) {
  return !IsUsb(library) && invocation.command == Command::kStatus && step == Command::kStatus &&
         result == VARNEL_ERROR_GET_STATUS && reading.power == 0;
}

// A command the library reported done whose power switch the tuner never answered.
int Unconfirmed(Platform& platform, const Invocation& invocation, const TunerLibrary& library,
                const Reading& reading) {
  const std::string tuner = TunerPrefix(invocation);
  const std::string what = invocation.command == Command::kTune || invocation.on ? "on" : "off";
  std::string message = tuner + "power " + what + " sent, but the tuner did not confirm it (no " +
                        "answer in " + std::to_string(Seconds(reading.unconfirmedMs)) + " s)";
  if (invocation.command == Command::kTune) message += "; then it took the key";
  message += "; check with tunerctl --tuner " + std::to_string(invocation.tuner) + " status";
  platform.WriteErr("tunerctl: " + message);
  if (invocation.json) {
    platform.WriteOut(
        ErrorJson(invocation, {"unconfirmed", message, ""}, Function(library, Command::kPower), 0));
  }
  return kExitUnconfirmed;
}

// A failure: its line on standard error, and with --json its object on standard output.
int Fail(Platform& platform, const Invocation& invocation, const Diagnosis& diagnosis,
         const std::string& function = std::string(), int result = 0) {
  platform.WriteErr("tunerctl: " + diagnosis.message);
  if (invocation.json) platform.WriteOut(ErrorJson(invocation, diagnosis, function, result));
  return kExitFailed;
}

// `list`: the serial tuners' ports from the platform; USB tuners have none, so --usb numbers the
// ones ostrin counts.
int List(Platform& platform, const Invocation& invocation, const TunerLibrary& library) {
  std::vector<TunerPort> ports;
  if (invocation.usb) {
    Reading reading;
    std::atomic<Command> step{Command::kCount};
    const int result = CallLibrary(library, platform.GetClock(), invocation, &reading, &step);
    if (result != 0) {
      const Diagnosis diagnosis = {"library", FailureLine(invocation, library, result, step.load()),
                                   ""};
      return Fail(platform, invocation, diagnosis, Function(library, Command::kCount), result);
    }
    ports.assign(static_cast<size_t>(reading.count > 0 ? reading.count : 0), TunerPort{"USB", ""});
  } else {
    std::string problem;
    if (!platform.ListPorts(&ports, &problem)) {
      return Fail(platform, invocation,
                  {"no-ports", "the tuners cannot be listed: " + problem, ""});
    }
  }
  if (invocation.json) {
    platform.WriteOut(ListJson(ports));
  } else if (ports.empty()) {
    platform.WriteErr("tunerctl: no tuners found");
  } else {
    for (size_t i = 0; i < ports.size(); ++i) {
      platform.WriteOut(ListLine(static_cast<int>(i + 1), ports[i]));
    }
  }
  return kExitOk;
}

}  // namespace

std::string VersionLine() {
  return std::string("tunerctl ") + TUNERCTL_VERSION;
}

std::string HumanLine(const Invocation& invocation, const Reading& reading) {
  const std::string tuner = TunerPrefix(invocation);
  switch (invocation.command) {
    case Command::kCount:
    case Command::kList:
      return "tuners: " + std::to_string(reading.count);
    case Command::kPower:
      return tuner + (invocation.on ? "power on" : "power off");
    case Command::kChannel:
      return tuner + ChannelWords(invocation);
    case Command::kTune:
      return tuner + "power on, " + ChannelWords(invocation);
    case Command::kName:
      return tuner + "channel " + std::to_string(reading.channel) +
             (reading.name.empty() ? "" : " " + OneLine(reading.name));
    case Command::kStatus:
      return tuner + "power " +
             (reading.power < 0    ? "unknown"
              : reading.power != 0 ? "on"
                                   : "off") +
             ", signal " + (reading.lock != 0 ? "locked" : "not locked");
  }
  return "";
}

std::string JsonLine(const Invocation& invocation, const Reading& reading) {
  const std::string tuner = "{\"tuner\":" + std::to_string(invocation.tuner);
  switch (invocation.command) {
    case Command::kCount:
    case Command::kList:
      return "{\"tuners\":" + std::to_string(reading.count) + "}";
    case Command::kPower:
      return tuner + ",\"power\":" + JsonBool(invocation.on) + "}";
    case Command::kChannel:
      return tuner + ChannelJson(invocation) + "}";
    case Command::kTune:
      return tuner + ",\"power\":true" + ChannelJson(invocation) + "}";
    case Command::kName:
      return tuner + ",\"channel\":" + std::to_string(reading.channel) +
             ",\"name\":" + JsonString(reading.name) + "}";
    case Command::kStatus:
      return tuner + ",\"power\":" + (reading.power < 0 ? "null" : JsonBool(reading.power)) +
             ",\"locked\":" + JsonBool(reading.lock) + "}";
  }
  return "";
}

std::string FailureLine(const Invocation& invocation, const TunerLibrary& library, int result,
                        Command step) {
  std::string line =
      TunerPrefix(invocation) + Function(library, step) + " failed with " + std::to_string(result);
  const bool usb = IsUsb(library);
  if (usb && result == -2) {
    line += " (no USB tuner attached)";
  } else if (usb && result == -5 && step == Command::kChannel && IsNetwork(invocation)) {
    line += " (a USB tuner has no network keys)";
  } else if (usb && result == -1) {
    line += " (no such tuner, or it could not be opened)";
  }
  return line;
}

// Short enough for one line of an 80-column terminal.
std::string StillWaitingLine(const Invocation& invocation, const TunerLibrary& library,
                             Command step) {
  return "tunerctl: " + TunerPrefix(invocation) + "still waiting for " + Function(library, step) +
         "...";
}

std::string ListLine(int tuner, const TunerPort& port) {
  std::string line = "tuner " + std::to_string(tuner) + ": " + port.port;
  if (!port.usbPath.empty()) line += " (usb " + port.usbPath + ")";
  return line;
}

std::string ListJson(const std::vector<TunerPort>& ports) {
  std::string json = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"tuner\":" + std::to_string(i + 1) + ",\"port\":" + JsonString(ports[i].port);
    if (!ports[i].usbPath.empty()) json += ",\"usbPath\":" + JsonString(ports[i].usbPath);
    json += "}";
  }
  return json + "]";
}

int Main(const std::vector<std::string>& args, Platform& platform) {
  const Invocation invocation = ParseArguments(args);
  const bool usb = platform.HasUsb();
  switch (invocation.kind) {
    case Invocation::Kind::kHelp:
      for (const std::string& line : HelpLines(usb)) platform.WriteOut(line);
      return kExitOk;
    case Invocation::Kind::kVersion:
      platform.WriteOut(VersionLine());
      return kExitOk;
    case Invocation::Kind::kBadUsage:
      platform.WriteErr(invocation.problem);
      for (const std::string& line : UsageLines(usb)) platform.WriteErr(line);
      return kExitBadUsage;
    case Invocation::Kind::kRun:
      break;
  }

  TunerLibrary library;
  std::string problem;
  if (!platform.OpenLibrary(invocation.usb, &library, &problem)) {
    return Fail(platform, invocation, {"no-library", problem, ""});
  }
  if (invocation.command == Command::kList) return List(platform, invocation, library);

  Reading reading;
  std::atomic<Command> step{invocation.command};
  WaitNotice notice(platform.GetClock(), platform.ErrIsTerminal(),
                    [&] { platform.WriteErr(StillWaitingLine(invocation, library, step.load())); });
  const Clock::TimePoint start = platform.GetClock().Now();
  const int result = notice.Run(
      [&] { return CallLibrary(library, platform.GetClock(), invocation, &reading, &step); });
  if (IsOffStatus(library, invocation, result, reading, step.load())) {
    reading.lock = 0;
  } else if (result != 0) {
    const long long elapsedMs = MsSince(platform.GetClock(), start);
    const std::string libraryLine = FailureLine(invocation, library, result, step.load());
    const Diagnosis diagnosis =
        invocation.usb ? Diagnosis{"library", libraryLine, ""}
                       : Diagnose(invocation, libraryLine,
                                  GatherFacts(platform, library, invocation, elapsedMs));
    return Fail(platform, invocation, diagnosis, Function(library, step.load()), result);
  } else if (reading.unconfirmed) {
    return Unconfirmed(platform, invocation, library, reading);
  }

  reading.name = platform.Cp932ToUtf8(reading.name);
  platform.WriteOut(invocation.json ? JsonLine(invocation, reading)
                                    : HumanLine(invocation, reading));
  return kExitOk;
}

}  // namespace tunerctl

#include "TunerCtl.h"

#include <atomic>
#include <chrono>

namespace tunerctl {
namespace {

// Large enough for any name: a tuner's whole reply is at most 1023 bytes.
constexpr int kNameCapacity = 1024;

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

long long MsSince(Clock& clock, Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count();
}

// A power switch, timed: the serial library returns 0 whether the tuner answered or not, and only
// its length tells.
int SetPower(const TunerLibrary& library, Clock& clock, int tuner, bool on, Call* call) {
  const Clock::TimePoint start = clock.Now();
  const int result = library.setPower(tuner, on ? 1 : 0);
  call->powerSwitchMs = MsSince(clock, start);
  return result;
}

// A switched-off serial tuner has no signal figure, so varnel fails its status after reading the
// power state: for tunerctl that is the tuner's status, not a failure.
int GetStatus(const TunerLibrary& library, int tuner, Reading* reading) {
  const int result = library.getStatus(tuner, &reading->power, &reading->lock);
  if (!IsUsb(library) && result == VARNEL_ERROR_GET_STATUS && reading->power == 0) {
    reading->lock = 0;
    return 0;
  }
  return result;
}

// The library calls of the command; fills `reading` with what they wrote. `step` is the function
// called last, which a watcher reads while it runs and which failed when the result is not 0.
int CallLibrary(const TunerLibrary& library, Clock& clock, const Invocation& invocation,
                Reading* reading, std::atomic<Command>* step, Call* timing) {
  const int tuner = invocation.tuner;
  const auto call = [step](Command function) { step->store(function); };
  switch (invocation.command) {
    case Command::kCount:
    case Command::kList:
      call(Command::kCount);
      return library.getCount(&reading->count);
    case Command::kPower:
      call(Command::kPower);
      return SetPower(library, clock, tuner, invocation.on, timing);
    case Command::kTune: {
      call(Command::kPower);
      const int result = SetPower(library, clock, tuner, true, timing);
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
      return GetStatus(library, tuner, reading);
  }
  return -1;
}

// The command's library calls, timed, with the notice of a long one at a terminal.
Call Run(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
         Reading* reading) {
  Call call;
  std::atomic<Command> step{invocation.command};
  Clock& clock = platform.GetClock();
  WaitNotice notice(clock, platform.ErrIsTerminal(),
                    [&] { platform.WriteErr(StillWaitingLine(invocation, library, step.load())); });
  const Clock::TimePoint start = clock.Now();
  call.result =
      notice.Run([&] { return CallLibrary(library, clock, invocation, reading, &step, &call); });
  call.elapsedMs = MsSince(clock, start);
  call.step = step.load();
  return call;
}

// What a failure says: its line on standard error, and with --json its object on standard output.
int Tell(Platform& platform, const Account& account) {
  platform.WriteErr(account.line);
  if (!account.json.empty()) platform.WriteOut(account.json);
  return account.status;
}

// `list`: the serial tuners' ports from the platform; USB tuners have none, so --usb numbers the
// ones ostrin counts.
int List(Platform& platform, const Invocation& invocation, const TunerLibrary& library) {
  std::vector<TunerPort> ports;
  if (invocation.usb) {
    Reading reading;
    std::atomic<Command> step{Command::kCount};
    Call call;
    call.result = CallLibrary(library, platform.GetClock(), invocation, &reading, &step, &call);
    const Account account = AccountOf(platform, library, invocation, call);
    if (account.status != kExitOk) return Tell(platform, account);
    ports.assign(static_cast<size_t>(reading.count > 0 ? reading.count : 0), TunerPort{"USB", ""});
  } else {
    std::string problem;
    if (!platform.ListPorts(&ports, &problem)) {
      return Tell(platform, AccountOf(invocation,
                                      {"no-ports", "the tuners cannot be listed: " + problem, ""}));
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

// The tuner found in the listing made just before the call.
void Place(const TunerPort& found, Invocation* invocation) {
  invocation->port = found.port;
  invocation->address = AddressOf(found);
}

// Where a serial tuner is plugged, from a listing made just before the call, so that every line
// names the tuner that acted. A tuner given by its address is then called on its own port only
// (`*library` becomes the platform's LibraryOnPort); when it is not plugged in, the command
// fails here and nothing is sent. A number goes to the library as it is, which takes the tuner
// at that place when it makes its call.
Account Locate(Platform& platform, Invocation* invocation, TunerLibrary* library) {
  std::vector<TunerPort> ports;
  std::string problem;
  const bool listed = platform.ListPorts(&ports, &problem);
  if (!invocation->byAddress) {
    if (listed && static_cast<size_t>(invocation->tuner) <= ports.size()) {
      Place(ports[static_cast<size_t>(invocation->tuner) - 1], invocation);
    }
    return Account();
  }
  invocation->tuner = 0;  // until it is found
  if (!listed) {
    return AccountOf(
        *invocation,
        {"no-ports", TunerPrefix(*invocation) + "the tuners cannot be listed: " + problem, ""});
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    if (SameAddress(AddressOf(ports[i]), invocation->address)) {
      invocation->tuner = static_cast<int>(i + 1);
      Place(ports[i], invocation);
      *library = platform.LibraryOnPort(ports[i]);
      return Account();
    }
  }
  Account account = AccountOf(
      *invocation, {"not-plugged-in",
                    TunerPrefix(*invocation) + "not plugged in; tunerctl list shows where the "
                                               "tuners are",
                    ""});
  account.status = kExitNotPluggedIn;
  return account;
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
  const std::string tuner = "{" + TunerJson(invocation);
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
  Invocation invocation = CheckAddress(ParseArguments(args), platform.Addresses());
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
    return Tell(platform, AccountOf(invocation, {"no-library", problem, ""}));
  }
  if (invocation.command == Command::kList) return List(platform, invocation, library);
  if (HasTuner(invocation.command) && !invocation.usb) {
    const Account located = Locate(platform, &invocation, &library);
    if (located.status != kExitOk) return Tell(platform, located);
  }

  Reading reading;
  const Account account =
      AccountOf(platform, library, invocation, Run(platform, library, invocation, &reading));
  if (account.status != kExitOk) return Tell(platform, account);

  reading.name = platform.Cp932ToUtf8(reading.name);
  platform.WriteOut(invocation.json ? JsonLine(invocation, reading)
                                    : HumanLine(invocation, reading));
  return kExitOk;
}

}  // namespace tunerctl

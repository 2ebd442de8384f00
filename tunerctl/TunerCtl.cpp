#include "TunerCtl.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

#include "Program.h"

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

// The channel number and the programme's name, as the tuner reported them: "051 ドラマ".
std::string OnAir(const Reading& reading) {
  return ChannelNumber(reading.channel) + (reading.name.empty() ? "" : " " + OneLine(reading.name));
}

std::string OnAirJson(const Reading& reading) {
  return "\"channel\":" + std::to_string(reading.channel) + ",\"name\":" + JsonString(reading.name);
}

// What tune says it found on air, or that it could not read it.
std::string OnAirWords(const Reading& reading) {
  if (reading.onAirResult == 0) return "on air: " + OnAir(reading);
  return "what is on air could not be read (" + reading.onAirFunction + " failed with " +
         std::to_string(reading.onAirResult) + ")";
}

long long MsSince(Clock& clock, Clock::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count();
}

// How often a port another program holds is looked at again.
constexpr std::chrono::milliseconds kHeldPortPoll{250};

// One command's library calls, in order. Each is timed; a serial tuner's call that failed because
// another program holds the port (one that cannot be opened was sent nothing) is made again once
// the port is free, for up to --wait seconds.
class Calls {
 public:
  Calls(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
        std::atomic<Command>* step, Call* call)
      : platform_(platform),
        clock_(platform.GetClock()),
        library_(library),
        invocation_(invocation),
        step_(step),
        call_(call) {}

  // The command's calls; fills `reading` with what they wrote. The result is that of the call
  // that failed, or 0.
  int Make(Reading* reading) {
    const int tuner = invocation_.tuner;
    switch (invocation_.command) {
      case Command::kCount:
      case Command::kList:
        return Timed(Command::kCount, [&] { return library_.getCount(&reading->count); });
      case Command::kPower:
        return SwitchPower(invocation_.on);
      case Command::kTune: {
        const int result = SwitchPower(true);
        if (result != 0 || !Confirmed()) return result;
        const int keyResult = SelectChannel();
        if (keyResult == 0) ReadOnAir(reading);
        return keyResult;
      }
      case Command::kChannel:
        return SelectChannel();
      case Command::kName:
        return Timed(Command::kName, [&] { return ReadName(tuner, reading); });
      case Command::kStatus: {
        TunerStatus status;
        const int result = Timed(Command::kStatus, [&] {
          status = ReadStatus(library_, tuner);
          // A switched-off serial tuner has no signal figure, so varnel fails its status after
          // reading the power state: for tunerctl that is the tuner's status, not a failure.
          const bool noSignalFigure = status.result == VARNEL_ERROR_GET_STATUS;
          return noSignalFigure && SwitchedOff(library_, status) ? 0 : status.result;
        });
        reading->power = ReportedPower(library_, status);
        reading->lock = result == 0 && !SwitchedOff(library_, status) ? status.lock : 0;
        return result;
      }
    }
    return -1;
  }

 private:
  // The library reports the switch; only the tuner's status, read afterwards, confirms it.
  int SwitchPower(bool on) {
    const int result =
        Timed(Command::kPower, [&] { return library_.setPower(invocation_.tuner, on); });
    if (result != 0) return result;
    Confirmation& confirmation = call_->confirmation;
    confirmation.made = true;
    confirmation.on = on;
    Timed(Command::kStatus, [&] {
      confirmation.status = ReadStatus(library_, invocation_.tuner);
      return ReportedPower(library_, confirmation.status) >= 0 ? 0 : confirmation.status.result;
    });
    confirmation.elapsedMs = call_->elapsedMs;
    confirmation.heldMs = call_->heldMs;
    call_->heldMs = 0;
    call_->step = Command::kPower;
    return 0;
  }

  bool Confirmed() const {
    return ReportedPower(library_, call_->confirmation.status) == (call_->confirmation.on ? 1 : 0);
  }

  int SelectChannel() {
    return Timed(Command::kChannel,
                 [&] { return library_.setChannel(invocation_.tuner, invocation_.selector); });
  }

  int ReadName(int tuner, Reading* reading) {
    char name[kNameCapacity] = {};
    int size = kNameCapacity;
    const int result = library_.getProgramName(tuner, name, &size, &reading->channel);
    reading->name.assign(name);
    return result;
  }

  int ReadNameOnce(Reading* reading) {
    char name[kNameCapacity] = {};
    int size = kNameCapacity;
    const int result = platform_.ReadProgramOnce(invocation_.port, name, &size, &reading->channel);
    reading->name.assign(name);
    return result;
  }

  // What the tuner shows once it took the key: not the command's failure when it cannot be read,
  // so the command's account stays the key's.
  void ReadOnAir(Reading* reading) {
    const Call key = *call_;
    const bool once = OneOnAirRead(invocation_);
    reading->onAirResult = Timed(Command::kName, [&] {
      return once ? ReadNameOnce(reading) : ReadName(invocation_.tuner, reading);
    });
    reading->onAirFunction = Function(library_, Command::kName);
    *call_ = key;
  }

  // One library call as `step`, made again while another program holds the port.
  int Timed(Command step, const std::function<int()>& function) {
    step_->store(step);
    call_->step = step;
    call_->heldMs = 0;
    const Clock::TimePoint first = clock_.Now();
    for (bool told = false;; told = true) {
      const Clock::TimePoint start = clock_.Now();
      const int result = function();
      call_->elapsedMs = MsSince(clock_, start);
      if (result == 0 || !MayWait() || !PortHeld()) return result;
      const long long heldMs = MsSince(clock_, first);
      if (heldMs >= invocation_.waitSeconds * 1000LL) {
        call_->heldMs = heldMs;
        return result;
      }
      if (!told && TellsWaits(platform_, invocation_)) platform_.WriteErr(HeldNotice());
      clock_.Sleep(kHeldPortPoll);
    }
  }

  bool MayWait() const {
    return !IsUsb(library_) && HasTuner(invocation_.command) && invocation_.waitSeconds > 0;
  }

  // Whether the tuner's port is one another program holds.
  bool PortHeld() {
    std::vector<TunerPort> ports;
    std::string problem;
    if (invocation_.port.empty() && !platform_.ListPorts(&ports, &problem)) return false;
    port_ = TunersPort(invocation_, ports);
    return !port_.empty() && platform_.TryPort(port_).access == Access::kBusy;
  }

  std::string HeldNotice() const {
    return "tunerctl: " + TunerPrefix(invocation_) + port_ +
           " is held by another program; waiting up to " + std::to_string(invocation_.waitSeconds) +
           " s for it";
  }

  Platform& platform_;
  Clock& clock_;
  const TunerLibrary& library_;
  const Invocation& invocation_;
  std::atomic<Command>* step_;
  Call* call_;
  std::string port_;
};

// The command's library calls, with the notice of a long one (at a terminal, or for a server's
// log), and a line if tunerctl is ended while they wait.
Call Run(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
         Reading* reading) {
  Call call;
  std::atomic<Command> step{invocation.command};
  const EndNotice ending = EndNoticeFor(invocation, library, &step);
  const EndNoticeArmed armed(platform, ending);
  WaitNotice notice(platform.GetClock(), TellsWaits(platform, invocation),
                    [&] { platform.WriteErr(StillWaitingLine(invocation, library, step.load())); });
  call.result =
      notice.Run([&] { return Calls(platform, library, invocation, &step, &call).Make(reading); });
  return call;
}

// Standard output, or standard error when a program takes tunerctl's place: its standard output
// is the program's alone (a tuner server reads the stream from it).
void WriteResult(Platform& platform, const Invocation& invocation, const std::string& line) {
  if (invocation.program.empty()) {
    platform.WriteOut(line);
  } else {
    platform.WriteErr(line);
  }
}

// What a failure says: its line on standard error, and with --json its object on standard output.
int Tell(Platform& platform, const Invocation& invocation, const Account& account) {
  platform.WriteErr(account.line);
  if (!account.json.empty()) WriteResult(platform, invocation, account.json);
  return WrapperStatus(invocation, account.status);
}

// tune --expect: the channel the tuner shows once it took the key, against the one expected.
Account Expectation(const Invocation& invocation, const Reading& reading) {
  if (!invocation.expects ||
      (reading.onAirResult == 0 && reading.channel == invocation.expectedChannel)) {
    return Account();
  }
  const std::string expected = ChannelNumber(invocation.expectedChannel);
  const std::string what =
      reading.onAirResult == 0
          ? "the tuner shows channel " + OnAir(reading) + ", not the " + expected + " expected"
          : OnAirWords(reading) + ", so channel " + expected + " is not confirmed";
  return Format(
      invocation,
      {"wrong-channel", TunerPrefix(invocation) + "the tuner took the key, but " + what, ""},
      reading.onAirFunction, reading.onAirResult, kExitWrongChannel);
}

// `list`: the serial tuners' ports from the platform; USB tuners have none, so --usb numbers the
// ones ostrin counts.
int List(Platform& platform, const Invocation& invocation, const TunerLibrary& library) {
  std::vector<TunerPort> ports;
  if (invocation.usb) {
    Reading reading;
    std::atomic<Command> step{Command::kCount};
    Call call;
    call.result = Calls(platform, library, invocation, &step, &call).Make(&reading);
    const Account account = AccountOf(platform, library, invocation, call);
    if (account.status != kExitOk) return Tell(platform, invocation, account);
    ports.assign(static_cast<size_t>(reading.count > 0 ? reading.count : 0), TunerPort{"USB", ""});
  } else {
    std::string problem;
    if (!platform.ListPorts(&ports, &problem)) {
      return Tell(
          platform, invocation,
          AccountOf(invocation, {"no-ports", "the tuners cannot be listed: " + problem, ""}));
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

std::string ChannelNumber(int channel) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", channel);
  return number;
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
      return tuner + "power on, " + ChannelWords(invocation) + "; " + OnAirWords(reading);
    case Command::kName:
      return tuner + "channel " + OnAir(reading);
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
      return tuner + ",\"power\":true" + ChannelJson(invocation) +
             ",\"onAir\":" + (reading.onAirResult == 0 ? "{" + OnAirJson(reading) + "}" : "null") +
             "}";
    case Command::kName:
      return tuner + "," + OnAirJson(reading) + "}";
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
      // A server's log gets the one line, again at each restart, and not the synopsis.
      if (WrapsProgram(args)) return kExitWrapperFailed;
      for (const std::string& line : UsageLines(usb)) platform.WriteErr(line);
      return kExitBadUsage;
    case Invocation::Kind::kRun:
      break;
  }

  TunerLibrary library;
  std::string problem;
  if (!platform.OpenLibrary(invocation.usb, &library, &problem)) {
    return Tell(platform, invocation, AccountOf(invocation, {"no-library", problem, ""}));
  }
  if (invocation.command == Command::kList) return List(platform, invocation, library);
  if (HasTuner(invocation.command) && !invocation.usb) {
    const Account located = Locate(platform, &invocation, &library);
    if (located.status != kExitOk) return Tell(platform, invocation, located);
  }
  const Account runnable = CheckProgram(platform, invocation);
  if (runnable.status != kExitOk) return Tell(platform, invocation, runnable);

  Reading reading;
  const Account account =
      AccountOf(platform, library, invocation, Run(platform, library, invocation, &reading));
  if (account.status != kExitOk) return Tell(platform, invocation, account);

  reading.name = platform.Cp932ToUtf8(reading.name);
  const Account expectation = Expectation(invocation, reading);
  if (expectation.status != kExitOk) return Tell(platform, invocation, expectation);
  WriteResult(platform, invocation,
              invocation.json ? JsonLine(invocation, reading) : HumanLine(invocation, reading));
  if (invocation.program.empty()) return kExitOk;
  int status = 0;
  const Account started = StartProgram(platform, invocation, &status);
  return started.status != kExitOk ? Tell(platform, invocation, started) : status;
}

}  // namespace tunerctl

#include "TunerCtl.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

#include "Program.h"
#include "Queries.h"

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

// Whether a wait on the tuner (a long call, a port another program holds) is told on standard
// error: at a terminal, and with -- PROGRAM always (a server logs what its command says).
bool TellsWaits(Platform& platform, const Invocation& invocation) {
  return !invocation.program.empty() || platform.ErrIsTerminal();
}

// With -- PROGRAM and no --expect, what is on air is read once (one exchange), not with the
// library's ten attempts: it only tells the log, and the stream waits for it.
bool OneOnAirRead(const Invocation& invocation) {
  return !invocation.program.empty() && !invocation.expects && !invocation.port.empty();
}

// The journal of the port held for the command, or null (a USB tuner has none).
const varnel::ExchangeJournal* HeldJournal(const TunerLibrary& library) {
  return library.journal != nullptr ? library.journal() : nullptr;
}

// How often a port another program holds is looked at again.
constexpr std::chrono::milliseconds kHeldPortPoll{250};

// A tuner that takes a moment to start says it is off just after the switch: tune asks its status
// up to this many times, the library's retry pause apart, before it calls the switch unconfirmed.
constexpr int kStatusAsks = 6;
constexpr std::chrono::milliseconds kStatusPause{varnel::kRetryPauseMs};

}  // namespace

// One command's library calls, in order, each made once: on a serial tuner they run on the port
// held for the command, whose journal tells afterwards what each exchange met. The command's row
// of the table (CommandWork) chooses which of them it makes.
class Calls {
 public:
  Calls(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
        std::atomic<Command>* step, Call* call)
      : clock_(platform.GetClock()),
        library_(library),
        invocation_(invocation),
        step_(step),
        call_(call) {}

  // The command's calls; fills `reading` with what they wrote. The result is that of the call
  // that failed, or 0.
  int Make(Reading* reading) { return invocation_.work->steps(*this, reading); }

  // count, and list with --usb.
  int Count(Reading* reading) {
    return Step(Command::kCount, [&] { return library_.getCount(&reading->count); });
  }

  int Power() { return SwitchPower(invocation_.on, 1); }

  // The switch on, confirmed; then the key, and what is on air once the tuner took it.
  int Tune(Reading* reading) {
    const int result = SwitchPower(true, kStatusAsks);
    if (result != 0 || !Confirmed()) return result;
    const int keyResult = SelectChannel();
    if (keyResult == 0) ReadOnAir(reading);
    return keyResult;
  }

  int Channel() { return SelectChannel(); }

  int Name(Reading* reading) {
    return Step(Command::kName, [&] { return ReadName(reading, false); });
  }

  int Status(Reading* reading) {
    TunerStatus status;
    const int result = Step(Command::kStatus, [&] {
      status = ReadTunerStatus();
      // A switched-off serial tuner has no signal figure, so varnel fails its status after
      // reading the power state: for tunerctl that is the tuner's status, not a failure.
      const bool noSignalFigure = status.result == VARNEL_ERROR_GET_STATUS;
      return noSignalFigure && SwitchedOff(library_, status) ? 0 : status.result;
    });
    reading->power = ReportedPower(library_, status);
    reading->lock = result == 0 && !SwitchedOff(library_, status) ? status.lock : 0;
    return result;
  }

 private:
  // The library reports the switch; only the tuner's status, read afterwards, confirms it, asked
  // up to `asks` times while the tuner answers that it is still in the other state.
  int SwitchPower(bool on, int asks) {
    const int result =
        Step(Command::kPower, [&] { return library_.setPower(invocation_.tuner, on); });
    if (result != 0) return result;
    Confirmation& confirmation = call_->confirmation;
    confirmation.made = true;
    confirmation.on = on;
    for (int ask = 1;; ++ask) {
      confirmation.from = Exchanges();
      Step(Command::kStatus, [&] {
        confirmation.status = ReadTunerStatus();
        return ReportedPower(library_, confirmation.status) >= 0 ? 0 : confirmation.status.result;
      });
      confirmation.asks = ask;
      if (ask == asks || ReportedPower(library_, confirmation.status) != (on ? 0 : 1)) break;
      clock_.Sleep(kStatusPause);
    }
    call_->step = Command::kPower;
    call_->from = 0;
    return 0;
  }

  bool Confirmed() const {
    return ReportedPower(library_, call_->confirmation.status) == (call_->confirmation.on ? 1 : 0);
  }

  // The status call. A power state read from a reply that was no status (another command's,
  // come late) is no power state.
  TunerStatus ReadTunerStatus() {
    const int from = Exchanges();
    TunerStatus status = ReadStatus(library_, invocation_.tuner);
    const varnel::ExchangeJournal* journal = HeldJournal(library_);
    if (journal != nullptr && journal->count > from && from < varnel::ExchangeJournal::kSize &&
        journal->outcomes[from] != varnel::ExchangeOutcome::kAnswered) {
      status.power = -1;
    }
    return status;
  }

  int SelectChannel() {
    return Step(Command::kChannel,
                [&] { return library_.setChannel(invocation_.tuner, invocation_.selector); });
  }

  // The name with the library's attempts, or `once` with one exchange on the held port.
  int ReadName(Reading* reading, bool once) {
    char name[kNameCapacity] = {};
    int size = kNameCapacity;
    const int result =
        once ? library_.getProgramNameOnce(name, &size, &reading->channel)
             : library_.getProgramName(invocation_.tuner, name, &size, &reading->channel);
    reading->name.assign(name);
    return result;
  }

  // What the tuner shows once it took the key: not the command's failure when it cannot be read,
  // so the command's account stays the key's.
  void ReadOnAir(Reading* reading) {
    const Call key = *call_;
    const bool once = OneOnAirRead(invocation_) && library_.getProgramNameOnce != nullptr;
    reading->onAirResult = Step(Command::kName, [&] { return ReadName(reading, once); });
    reading->onAirFunction = Function(library_, Command::kName);
    *call_ = key;
  }

  // The exchanges made on the held port so far (0 without one).
  int Exchanges() const {
    const varnel::ExchangeJournal* journal = HeldJournal(library_);
    return journal != nullptr ? journal->count : 0;
  }

  // One library call as `step`, made once.
  int Step(Command step, const std::function<int()>& function) {
    step_->store(step);
    call_->step = step;
    call_->from = Exchanges();
    return function();
  }

  Clock& clock_;
  const TunerLibrary& library_;
  const Invocation& invocation_;
  std::atomic<Command>* step_;
  Call* call_;
};

namespace {

// The command's library calls, with the notice of a long one (at a terminal, or for a server's
// log); `*step` follows them. The journal of the held port goes with them into the account.
Call Run(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
         std::atomic<Command>* step, Reading* reading) {
  Call call;
  WaitNotice notice(platform.GetClock(), TellsWaits(platform, invocation), [&] {
    platform.WriteErr(StillWaitingLine(invocation, library, step->load()));
  });
  call.result =
      notice.Run([&] { return Calls(platform, library, invocation, step, &call).Make(reading); });
  if (const varnel::ExchangeJournal* journal = HeldJournal(library)) {
    call.held = true;
    call.journal = *journal;
  }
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

std::string HeldNotice(const Invocation& invocation) {
  return "tunerctl: " + TunerPrefix(invocation) + invocation.port +
         " is held by another program; waiting up to " + std::to_string(invocation.waitSeconds) +
         " s for it";
}

// The tuner found in the listing made when the command starts.
void Place(const TunerPort& found, Invocation* invocation) {
  invocation->port = found.port;
  invocation->address = AddressOf(found);
}

// The account of a serial command that found no tuner to act on, or could not hold its port:
// nothing was sent. It names the function the command would have called first, with the code
// the library gives for a tuner it cannot reach.
Account Unreached(const Invocation& invocation, const Facts& facts) {
  return Format(invocation, Diagnose(invocation, "", facts),
                Function(TunerLibrary(), invocation.work->first),
                UnreachedResult(invocation.work->first), kExitFailed);
}

// Where the serial tuner is plugged, found once when the command starts: a number becomes the
// tuner at that place then, an address the tuner plugged in there. When there is none, the
// command fails here and nothing is sent.
Account Locate(Platform& platform, Invocation* invocation, TunerPort* tuner) {
  std::vector<TunerPort> ports;
  Facts facts;
  facts.listed = platform.ListPorts(&ports, &facts.listProblem);
  facts.found = ports.size();
  if (invocation->byAddress) invocation->tuner = 0;  // until it is found
  if (!facts.listed) return Unreached(*invocation, facts);
  for (size_t i = 0; i < ports.size(); ++i) {
    const bool here = invocation->byAddress ? SameAddress(AddressOf(ports[i]), invocation->address)
                                            : static_cast<size_t>(invocation->tuner) == i + 1;
    if (here) {
      invocation->tuner = static_cast<int>(i + 1);
      Place(ports[i], invocation);
      *tuner = ports[i];
      return Account();
    }
  }
  if (!invocation->byAddress) return Unreached(*invocation, facts);
  Account account = AccountOf(
      *invocation, {"not-plugged-in",
                    TunerPrefix(*invocation) + "not plugged in; tunerctl list shows where the "
                                               "tuners are",
                    ""});
  account.status = kExitNotPluggedIn;
  return account;
}

// Opens the tuner's port and holds it for the whole command (`*library` then makes its calls
// there). A port another program holds is tried again until it is free, for up to --wait
// seconds counted from the first time it was found held; nothing has been sent meanwhile.
Account Hold(Platform& platform, const Invocation& invocation, const TunerPort& tuner,
             TunerLibrary* library) {
  Clock& clock = platform.GetClock();
  Clock::TimePoint firstHeld;
  for (bool held = false;;) {
    const PortAccess access = platform.HoldPort(tuner, library);
    if (access.access == Access::kOpens) return Account();
    Facts facts;
    facts.port = tuner.port;
    facts.access = access;
    if (access.access == Access::kBusy && invocation.waitSeconds > 0) {
      if (!held && TellsWaits(platform, invocation)) platform.WriteErr(HeldNotice(invocation));
      if (!held) firstHeld = clock.Now();
      held = true;
      const long long heldMs = MsSince(clock, firstHeld);
      if (heldMs < invocation.waitSeconds * 1000LL) {
        clock.Sleep(kHeldPortPoll);
        continue;
      }
      facts.heldMs = heldMs;
    }
    return Unreached(invocation, facts);
  }
}

// What a tunerctl ended while it waits on its tuner says, for each step of the command (indexed
// by Command): "tunerctl: tuner 1 (COM11): ended while waiting for VARNEL_SetPower, after ", to
// which the platform adds the seconds and the signal ("20 s (SIGTERM)").
EndNotice EndNoticeFor(const Invocation& invocation, const TunerLibrary& library,
                       const std::atomic<Command>* step) {
  EndNotice notice;
  notice.step = step;
  for (Command command : {Command::kCount, Command::kList, Command::kPower, Command::kChannel,
                          Command::kTune, Command::kName, Command::kStatus}) {
    notice.lines.push_back("tunerctl: " + TunerPrefix(invocation) + "ended while waiting for " +
                           Function(library, command) + ", after ");
  }
  return notice;
}

// Arms the platform's end notice for as long as it lives.
class EndNoticeArmed {
 public:
  EndNoticeArmed(Platform& platform, const EndNotice& notice) : platform_(platform) {
    platform_.TellIfEnded(&notice);
  }
  ~EndNoticeArmed() { platform_.TellIfEnded(nullptr); }
  EndNoticeArmed(const EndNoticeArmed&) = delete;
  EndNoticeArmed& operator=(const EndNoticeArmed&) = delete;

 private:
  Platform& platform_;
};

// The command on its tuner: a serial tuner's port held (`tuner`; null for a USB tuner), then the
// library calls on it; the port is free for others again once they are done. Until then a
// tunerctl ended while it waits, for the port or for the tuner, says so first.
Account Act(Platform& platform, const Invocation& invocation, const TunerPort* tuner,
            TunerLibrary* library, Reading* reading) {
  std::atomic<Command> step{invocation.work->first};
  const EndNotice ending = EndNoticeFor(invocation, *library, &step);
  const EndNoticeArmed armed(platform, ending);
  if (tuner != nullptr) {
    const Account held = Hold(platform, invocation, *tuner, library);
    if (held.status != kExitOk) return held;
  }
  const Account account = AccountOf(platform, *library, invocation,
                                    Run(platform, *library, invocation, &step, reading));
  platform.ReleasePort();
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

// What each command does, pointed to by its row of the table of commands (Arguments.cpp): its
// calls, its line and its JSON object.

const CommandWork kCountWork = {
    Command::kCount,
    [](Calls& calls, Reading* reading) { return calls.Count(reading); },
    [](const Invocation&, const Reading& reading) {
      return "tuners: " + std::to_string(reading.count);
    },
    [](const Invocation&, const Reading& reading) {
      return "{\"tuners\":" + std::to_string(reading.count) + "}";
    },
};

// list with --usb counts as count does; List then writes a line for each tuner, as it does for
// each port the platform lists.
const CommandWork kListWork = kCountWork;

const CommandWork kPowerWork = {
    Command::kPower,
    [](Calls& calls, Reading*) { return calls.Power(); },
    [](const Invocation& invocation, const Reading&) {
      return TunerPrefix(invocation) + (invocation.on ? "power on" : "power off");
    },
    [](const Invocation& invocation, const Reading&) {
      return "{" + TunerJson(invocation) + ",\"power\":" + JsonBool(invocation.on) + "}";
    },
};

const CommandWork kChannelWork = {
    Command::kChannel,
    [](Calls& calls, Reading*) { return calls.Channel(); },
    [](const Invocation& invocation, const Reading&) {
      return TunerPrefix(invocation) + ChannelWords(invocation);
    },
    [](const Invocation& invocation, const Reading&) {
      return "{" + TunerJson(invocation) + ChannelJson(invocation) + "}";
    },
};

const CommandWork kTuneWork = {
    Command::kPower,
    [](Calls& calls, Reading* reading) { return calls.Tune(reading); },
    [](const Invocation& invocation, const Reading& reading) {
      return TunerPrefix(invocation) + "power on, " + ChannelWords(invocation) + "; " +
             OnAirWords(reading);
    },
    [](const Invocation& invocation, const Reading& reading) {
      return "{" + TunerJson(invocation) + ",\"power\":true" + ChannelJson(invocation) +
             ",\"onAir\":" + (reading.onAirResult == 0 ? "{" + OnAirJson(reading) + "}" : "null") +
             "}";
    },
};

const CommandWork kNameWork = {
    Command::kName,
    [](Calls& calls, Reading* reading) { return calls.Name(reading); },
    [](const Invocation& invocation, const Reading& reading) {
      return TunerPrefix(invocation) + "channel " + OnAir(reading);
    },
    [](const Invocation& invocation, const Reading& reading) {
      return "{" + TunerJson(invocation) + "," + OnAirJson(reading) + "}";
    },
};

const CommandWork kStatusWork = {
    Command::kStatus,
    [](Calls& calls, Reading* reading) { return calls.Status(reading); },
    [](const Invocation& invocation, const Reading& reading) {
      return TunerPrefix(invocation) + "power " +
             (reading.power < 0    ? "unknown"
              : reading.power != 0 ? "on"
                                   : "off") +
             ", signal " + (reading.lock != 0 ? "locked" : "not locked");
    },
    [](const Invocation& invocation, const Reading& reading) {
      return "{" + TunerJson(invocation) +
             ",\"power\":" + (reading.power < 0 ? "null" : JsonBool(reading.power)) +
             ",\"locked\":" + JsonBool(reading.lock) + "}";
    },
};

std::string HumanLine(const Invocation& invocation, const Reading& reading) {
  return invocation.work->line(invocation, reading);
}

std::string JsonLine(const Invocation& invocation, const Reading& reading) {
  return invocation.work->json(invocation, reading);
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
  const bool serial = HasTuner(invocation.command) && !invocation.usb;
  TunerPort tuner;
  if (serial) {
    const Account located = Locate(platform, &invocation, &tuner);
    if (located.status != kExitOk) return Tell(platform, invocation, located);
  }
  const Account runnable = CheckProgram(platform, invocation);
  if (runnable.status != kExitOk) return Tell(platform, invocation, runnable);

  Reading reading;
  const Account account = Act(platform, invocation, serial ? &tuner : nullptr, &library, &reading);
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

// tunerctl's command line: what the user asked for, or why it cannot be done.
#ifndef TUNERCTL_ARGUMENTS_H
#define TUNERCTL_ARGUMENTS_H

#include <string>
#include <vector>

namespace tunerctl {

// kTune: power on, then the channel; kList: the tuners' ports, from the platform.
enum class Command { kCount, kList, kPower, kChannel, kTune, kName, kStatus };

// A status poll or a programme-guide read of another program holds the port for seconds; a
// silent tuner's status, for 70.
constexpr int kDefaultWaitSeconds = 30;

struct Invocation {
  enum class Kind { kRun, kHelp, kVersion, kBadUsage };
  Kind kind = Kind::kBadUsage;
  std::string problem;  // kBadUsage: one line saying what is wrong

  bool usb = false;
  bool json = false;
  int tuner = 1;
  Command command = Command::kCount;
  bool on = false;        // power
  int selector = 0;       // channel, tune: the library's selector (1 ... 12, 0 up, -1 down, -2 dtt,
                          // -3 bs)
  std::string selection;  // channel, tune: as the user named it, normalised ("11", "up" ...)

  // How long to wait for a port another program holds before the call fails (--wait).
  int waitSeconds = kDefaultWaitSeconds;
  // tune --expect: the channel number the tuner must show afterwards (as name shows it).
  bool expects = false;
  int expectedChannel = 0;
  // tune CHANNEL -- PROGRAM [ARGS...]: what runs in tunerctl's place once the tune is done.
  std::vector<std::string> program;
};

// `args` without the program's own name. Options may stand anywhere; --help and --version win
// over everything else.
Invocation ParseArguments(const std::vector<std::string>& args);

// Whether the command acts on one tuner: all but count and list.
bool HasTuner(Command command);
// What channel and tune select: a remote-control button (1 ... 12), or a network (dtt, bs).
bool IsButton(const Invocation& invocation);
bool IsNetwork(const Invocation& invocation);
// "tuner N: " before what is said of a command that acts on one tuner; empty for the others.
std::string TunerPrefix(const Invocation& invocation);

// The synopsis shown after a usage error, and the whole --help text, one line each. Without
// `usb` (a platform with no USB library) neither offers --usb.
std::vector<std::string> UsageLines(bool usb);
std::vector<std::string> HelpLines(bool usb);

}  // namespace tunerctl

#endif  // TUNERCTL_ARGUMENTS_H

// tunerctl's command line: what the user asked for, or why it cannot be done.
#ifndef TUNERCTL_ARGUMENTS_H
#define TUNERCTL_ARGUMENTS_H

#include <string>
#include <vector>

namespace tunerctl {

// kTune: power on, then the channel; kList: the tuners' ports, from the platform.
enum class Command { kCount, kList, kPower, kChannel, kTune, kName, kStatus };

struct Invocation;
struct Reading;
class Calls;

// What a command does once its line is parsed, reached through its row of the table of commands
// (Arguments.cpp): its library calls, made once each through `calls` (what they wrote goes into
// `reading`; the result is that of the call that failed, or 0), and what it says when they
// succeed, as a line of text and as a JSON object. TunerCtl.cpp has one for each command.
struct CommandWork {
  Command first;  // the library call it makes first (for tune, the power switch)
  int (*steps)(Calls& calls, Reading* reading);
  std::string (*line)(const Invocation& invocation, const Reading& reading);
  std::string (*json)(const Invocation& invocation, const Reading& reading);
};
extern const CommandWork kCountWork, kListWork, kPowerWork, kChannelWork, kTuneWork, kNameWork,
    kStatusWork;

// A status poll or a programme-guide read of another program holds the port for seconds; a
// silent tuner's status, for 70.
constexpr int kDefaultWaitSeconds = 30;

// How a platform's tuners are addressed where they are plugged: by the USB path of the tty's
// interface ("1-1:1.0", Linux), or by the COM port the driver gave the device ("COM11", Windows).
enum class AddressForm { kUsbPath, kComPort };

struct Invocation {
  enum class Kind { kRun, kHelp, kVersion, kBadUsage };
  Kind kind = Kind::kBadUsage;
  std::string problem;  // kBadUsage: one line saying what is wrong

  bool usb = false;
  bool json = false;
  int tuner = 1;           // its place among the tuners present: given, or found for an address
  std::string address;     // where the tuner is plugged: given, or found for a number (serial only)
  bool byAddress = false;  // --tuner gave the address
  std::string port;        // the tuner's port, found in the listing before the call (serial only)
  Command command = Command::kCount;
  const CommandWork* work = nullptr;  // kRun: what the command does, from its row of the table
  bool on = false;                    // power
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

// With an address: bad usage unless it has the platform's form; a COM port in upper case.
Invocation CheckAddress(const Invocation& invocation, AddressForm form);
// Whether two addresses name the same place (a COM port's name is without case).
bool SameAddress(const std::string& a, const std::string& b);

// Whether the command acts on one tuner: all but count and list.
bool HasTuner(Command command);
// What channel and tune select: a remote-control button (1 ... 12), or a network (dtt, bs).
bool IsButton(const Invocation& invocation);
bool IsNetwork(const Invocation& invocation);
// "tuner N (usb 1-1:1.0): " or "tuner N (COM11): " before what is said of a command that acts
// on one tuner ("tuner N: " while its address is not known, as for a USB tuner); empty for the
// others.
std::string TunerPrefix(const Invocation& invocation);
// How a command line names the tuner, for a hint: its address when known, else its number.
std::string TunerArgument(const Invocation& invocation);

// The synopsis shown after a usage error, and the whole --help text, one line each. Without
// `usb` (a platform with no USB library) neither offers --usb.
std::vector<std::string> UsageLines(bool usb);
std::vector<std::string> HelpLines(bool usb);

}  // namespace tunerctl

#endif  // TUNERCTL_ARGUMENTS_H

// Why a call failed, as precisely as tunerctl can tell. The five functions give one code per
// failure; after a serial tuner's call fails, tunerctl lists the tuners' ports itself, in the
// library's order, and tries the tuner's port as the library opens it. Diagnose turns what the
// system said into one line, and ErrorJson into the object --json writes.
#ifndef TUNERCTL_DIAGNOSIS_H
#define TUNERCTL_DIAGNOSIS_H

#include <string>

#include "Arguments.h"
#include "Exchange.h"

namespace tunerctl {

// One tuner's port: "COM11", or "/dev/ttyUSB0" with its USB path ("1-2:1.0") on Linux.
struct TunerPort {
  std::string port;
  std::string usbPath;  // empty where the platform has none
};

// What opening a port met.
enum class Access {
  kOpens,    // it opens (and was closed again at once)
  kMissing,  // the device is not there
  kDenied,   // the user may not open it
  kBusy,     // another program holds it
  kFailed,   // another error; `reason` says which
};

struct PortAccess {
  Access access = Access::kOpens;
  std::string reason;  // the system's text for its error
  // kDenied, where the platform can tell: the group that owns the device and whether that group
  // may read and write it; the user tunerctl runs as, and whether the group database lists the
  // user as a member although this process is not one (a login since then would be).
  std::string group;
  bool groupMayOpen = false;
  std::string user;
  bool userListedInGroup = false;
};

// What tunerctl found out after the failure.
struct Facts {
  bool listed = true;       // the ports could be listed
  std::string listProblem;  // !listed: why not
  size_t found = 0;         // the number of tuners listed
  std::string port;         // the tuner's port, when it is among them
  PortAccess access;        // what opening that port met
  long long elapsedMs = 0;  // how long the failed call took
  bool poweredOff = false;  // a status query after the failure: the tuner answered, switched off
};

// A silent tuner holds an exchange for the library's kReplySeconds; no other failure takes
// anywhere near as long as this.
constexpr long long kNoAnswerMs = 30000;
constexpr int kReplySeconds = varnel::kReplySeconds;

// Why a silent tuner's command waits as long as it does: the exchanges it makes, each one the
// reply time ("two exchanges of 35 s each").
std::string SilentWaitReason(Command command);
// Whole seconds, rounded.
long long Seconds(long long ms);

struct Diagnosis {
  std::string error;    // what kind of failure, for scripts: "no-such-tuner", "port-busy" ...
  std::string message;  // the line for standard error, without "tunerctl: "
  std::string port;     // the port concerned, when there is one
};

// `libraryLine`: the library's function and code (and any hint), what is said when nothing
// more precise is known.
Diagnosis Diagnose(const Invocation& invocation, const std::string& libraryLine,
                   const Facts& facts);

// {"tuner":N,"error":...,"message":...,"port":...,"function":...,"result":N}: the tuner for the
// commands that have one, the port when known, the function and its result when a library call
// failed (`function` empty otherwise).
std::string ErrorJson(const Invocation& invocation, const Diagnosis& diagnosis,
                      const std::string& function, int result);

// A JSON string of UTF-8 text.
std::string JsonString(const std::string& text);

}  // namespace tunerctl

#endif  // TUNERCTL_DIAGNOSIS_H

// What tunerctl says of a call that did not succeed, in one direction: AccountOf gathers the
// facts (for a serial tuner it lists the tuners' ports itself, in the library's order, and tries
// the tuner's port as the library opens it), Diagnose decides what they mean, and the account
// holds the line for standard error and the object --json writes.
#ifndef TUNERCTL_DIAGNOSIS_H
#define TUNERCTL_DIAGNOSIS_H

#include <string>

#include "Arguments.h"
#include "Exchange.h"
#include "System.h"

namespace tunerctl {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the tuner or its library failed
constexpr int kExitBadUsage = 2;  // the command line is wrong
// The library reported the command done, but the tuner never answered it: a power switch whose
// reply did not come (the library cannot tell that from a success).
constexpr int kExitUnconfirmed = 3;
// No tuner is plugged in at the address the command line gave; nothing was sent to any tuner.
constexpr int kExitNotPluggedIn = 4;

// The library calls of one command, as they went.
struct Call {
  int result = 0;
  Command step = Command::kCount;  // the function called last: the one that failed, if any
  long long elapsedMs = 0;         // how long the command's calls took together
  long long powerSwitchMs = -1;    // how long its power switch took; -1: it made none
};

// What tunerctl found out after the failure.
struct Facts {
  bool listed = true;       // the ports could be listed
  std::string listProblem;  // !listed: why not
  size_t found = 0;         // the number of tuners listed
  std::string port;         // the tuner's port: the one it had before the call, else the one at
                            // its place now; empty when it has neither
  PortAccess access;        // what opening that port met
  long long elapsedMs = 0;  // how long the failed call took
  bool poweredOff = false;  // a status query after the failure: the tuner answered, switched off
};

// A silent tuner holds an exchange for the library's kReplySeconds; no other failure takes
// anywhere near as long, so a call that lasted that long less a margin of 5 s got no answer.
constexpr int kReplySeconds = varnel::kReplySeconds;
constexpr long long kNoAnswerMs = (kReplySeconds - 5) * 1000LL;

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

// "tuner":N,"address":"..." for the commands that act on one tuner, each as far as it is known;
// empty for the others.
std::string TunerJson(const Invocation& invocation);

// A JSON string of UTF-8 text.
std::string JsonString(const std::string& text);

// What tunerctl says: its exit status, the line for standard error ("tunerctl: ..."), and with
// --json the object for standard output. Nothing to say (status kExitOk) after a success.
struct Account {
  int status = kExitOk;
  std::string line;
  std::string json;  // empty without --json
};

// A failure that needs no more facts than its diagnosis (no library, no listing).
Account AccountOf(const Invocation& invocation, const Diagnosis& diagnosis);
// The account of the command's library calls: a failed call, or a power switch the tuner never
// confirmed. The only door of a call's failure.
Account AccountOf(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  const Call& call);

}  // namespace tunerctl

#endif  // TUNERCTL_DIAGNOSIS_H

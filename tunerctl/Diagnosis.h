// What tunerctl says of a call that did not succeed, in one direction: AccountOf gathers the
// facts (for a serial tuner it lists the tuners' ports itself, in the library's order, and tries
// the tuner's port as the library opens it), Diagnose decides what they mean, and the account
// holds the line for standard error and the object --json writes.
#ifndef TUNERCTL_DIAGNOSIS_H
#define TUNERCTL_DIAGNOSIS_H

#include <string>
#include <vector>

#include "Arguments.h"
#include "Exchange.h"
#include "Status.h"
#include "System.h"

namespace tunerctl {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the tuner or its library failed
constexpr int kExitBadUsage = 2;  // the command line is wrong
// A power switch the tuner's own status does not confirm: it says the other state, or it could
// not be read (the serial library reports every switch done, answered or not).
constexpr int kExitUnconfirmed = 3;
// No tuner is plugged in at the address the command line gave; nothing was sent to any tuner.
constexpr int kExitNotPluggedIn = 4;
// tune --expect: the tuner took the key but shows another channel, or none that can be read.
constexpr int kExitWrongChannel = 5;
// tune -- PROGRAM: the program could not be started (otherwise its own exit status is passed on).
constexpr int kExitNotStarted = 127;

// The status read after a power switch the library reported done.
struct Confirmation {
  bool made = false;
  bool on = false;     // the state switched to
  TunerStatus status;  // what the tuner said, the last time it was asked
  int from = 0;        // the first exchange of that status call on the held port
  int asks = 0;        // how many times the status was asked
};

// The library calls of one command, as they went.
struct Call {
  int result = 0;
  Command step = Command::kCount;   // the function called last: the one that failed, if any
  int from = 0;                     // its first exchange on the held port
  bool held = false;                // the calls ran on a port held for the command
  varnel::ExchangeJournal journal;  // held: every exchange of the command, in order
  Confirmation confirmation;
};

// What a command's exchanges on its held port met, counted from its journal.
struct Exchanges {
  int unanswered = 0;  // from `from` on: no reply within the reply time
  int other = 0;       // from `from` on: a status query answered by a reply that is no status
  int lost = 0;        // from `from` on: a write or a read failed (the line went away)
  int waited = 0;      // in the whole command: exchanges that brought no answer
  bool late = false;   // in the whole command: a reply came after its exchange had given up
};
Exchanges CountExchanges(const varnel::ExchangeJournal& journal, int from);

// What tunerctl found out after the failure.
struct Facts {
  bool listed = true;       // the ports could be listed
  std::string listProblem;  // !listed: why not
  size_t found = 0;         // the number of tuners listed
  std::string port;         // the tuner's port, found when the command started; empty when no
                            // tuner was found
  PortAccess access;        // what opening that port met (held: kMissing when the tuner left)
  long long heldMs = 0;     // how long tunerctl waited for the port before it gave up
  bool held = false;        // the failed call ran on the held port: `exchanges` counts its own
  Exchanges exchanges;
  bool keyWritten = false;  // a channel key was written before the failure
  bool poweredOff = false;  // a status query after the failure: the tuner answered, switched off
};

// A silent tuner holds an exchange for the library's kReplySeconds.
constexpr int kReplySeconds = varnel::kReplySeconds;

// What `exchanges` exchanges waited out make of the wait: "waited 70 s, 2 exchanges of 35 s
// each".
std::string SilentWait(int exchanges);

// The code the library gives for `step`, a command's first call, when it cannot reach the tuner
// (no such tuner, a port that cannot be opened).
int UnreachedResult(Command step);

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

// The account of `diagnosis`: "tunerctl: " and its message; with --json its error object, which
// names `function` and its `result` when `function` is not empty.
Account Format(const Invocation& invocation, const Diagnosis& diagnosis,
               const std::string& function, int result, int status);

// A failure that needs no more facts than its diagnosis (no library, no listing).
Account AccountOf(const Invocation& invocation, const Diagnosis& diagnosis);
// The account of the command's library calls: a failed call, or a power switch the tuner's
// status does not confirm. The only door of a call's failure.
Account AccountOf(Platform& platform, const TunerLibrary& library, const Invocation& invocation,
                  const Call& call);

}  // namespace tunerctl

#endif  // TUNERCTL_DIAGNOSIS_H

#include "Program.h"

#include <algorithm>

namespace tunerctl {
namespace {

// The account of a program that cannot be started: 127 when it is not there, 126 when it is
// but cannot run, 125 when tunerctl could not start it as it must. `when`: "tuned, but " once
// the tune is done, empty before it.
Account NotStarted(const Invocation& invocation, const ProgramCheck& check,
                   const std::string& when) {
  const std::string sent = when.empty() ? "; nothing sent to the tuner" : "";
  const char* what = " cannot be started: ";
  int status = kExitWrapperFailed;
  if (check.startable == Startable::kNotFound) {
    what = " cannot be found: ";
    status = kExitNotStarted;
  } else if (check.startable == Startable::kNotRunnable) {
    what = " cannot be run: ";
    status = kExitNotRunnable;
  }
  return Format(
      invocation,
      {"not-started",
       TunerPrefix(invocation) + when + invocation.program[0] + what + check.reason + sent, ""},
      "", 0, status);
}

}  // namespace

bool WrapsProgram(const std::vector<std::string>& args) {
  const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
  return dashes != args.end() && dashes + 1 != args.end();
}

int WrapperStatus(const Invocation& invocation, int status) {
  if (invocation.program.empty() || status == kExitNotRunnable || status == kExitNotStarted) {
    return status;
  }
  return kExitWrapperFailed;
}

Account CheckProgram(Platform& platform, const Invocation& invocation) {
  if (invocation.program.empty()) return Account();
  const ProgramCheck check = platform.FindProgram(invocation.program[0]);
  if (check.startable == Startable::kYes) return Account();
  return NotStarted(invocation, check, "");
}

Account StartProgram(Platform& platform, const Invocation& invocation, int* status) {
  ProgramCheck failure;
  if (platform.RunInstead(invocation.program, status, &failure)) return Account();
  return NotStarted(invocation, failure, "tuned, but ");
}

}  // namespace tunerctl

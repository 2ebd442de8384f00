// tune CHANNEL -- PROGRAM: tunerctl as a wrapper that a tuner server runs for each stream, the
// way env(1), nice(1) and timeout(1) wrap a program. PROGRAM is looked up before anything is sent
// to the tuner, tunerctl's own failures are told apart from PROGRAM's exit status (125 tunerctl's,
// 126 found but not runnable, 127 not found). What tunerctl says while it waits (TellsWaits) and
// when it is ended meanwhile (EndNoticeFor) is TunerCtl.cpp's, beside the calls that wait.
#ifndef TUNERCTL_PROGRAM_H
#define TUNERCTL_PROGRAM_H

#include <string>
#include <vector>

#include "Diagnosis.h"
#include "System.h"

namespace tunerctl {

// With -- PROGRAM, before PROGRAM runs: tunerctl itself failed (its line says why: bad usage, a
// tune that failed, PROGRAM that could not be waited for).
constexpr int kExitWrapperFailed = 125;
// PROGRAM was found but cannot be run (not executable, a directory, not a program).
constexpr int kExitNotRunnable = 126;

// Whether the command line runs a program after tune: "--" followed by at least one word.
bool WrapsProgram(const std::vector<std::string>& args);

// The exit status tunerctl gives for its own `status` (not 0): under -- PROGRAM its failures
// are 125, so that PROGRAM's own statuses stay PROGRAM's; 126 and 127 say PROGRAM did not start.
int WrapperStatus(const Invocation& invocation, int status);

// PROGRAM looked up as it will be started: nothing (status kExitOk) when it is found and may
// run; otherwise the account of why not, 127 or 126, before the tuner has been sent anything.
Account CheckProgram(Platform& platform, const Invocation& invocation);

// Runs PROGRAM in tunerctl's place once the tune is done. When it ran, `*status` is its exit
// status (on Linux it does not return); otherwise the account says why it did not start.
Account StartProgram(Platform& platform, const Invocation& invocation, int* status);

}  // namespace tunerctl

#endif  // TUNERCTL_PROGRAM_H

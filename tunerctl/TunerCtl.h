// tunerctl: one command line, one library call, one line of output and an exit status.
//
// The portable core decides everything; a platform file supplies the library's five functions,
// the code page 932 conversion, the two output streams and the clock (System.h; win32/, linux/).
// A failure's account is Diagnosis.h's, asked once.
#ifndef TUNERCTL_TUNERCTL_H
#define TUNERCTL_TUNERCTL_H

#include <string>
#include <vector>

#include "Arguments.h"
#include "Diagnosis.h"
#include "System.h"

namespace tunerctl {

// What a successful call wrote.
struct Reading {
  int count = 0;
  int power = -1;  // -1: not written (a status call whose power exchange failed)
  int lock = 0;
  int channel = 0;   // name, and tune once the key was taken: the channel number on air
  std::string name;  // UTF-8
  // tune: the programme-name call made after the key; what is on air could not be read when its
  // result is not 0.
  int onAirResult = 0;
  std::string onAirFunction;
};

// A channel number as the tuner gives it: three digits ("051").
std::string ChannelNumber(int channel);

std::string VersionLine();
std::string HumanLine(const Invocation& invocation, const Reading& reading);
std::string JsonLine(const Invocation& invocation, const Reading& reading);
std::string StillWaitingLine(const Invocation& invocation, const TunerLibrary& library,
                             Command step);
// `list`: one line per tuner, or one JSON array. A USB tuner's port is "USB".
std::string ListLine(int tuner, const TunerPort& port);
std::string ListJson(const std::vector<TunerPort>& ports);

// The whole program; `args` without the program's own name. Returns the exit status.
int Main(const std::vector<std::string>& args, Platform& platform);

}  // namespace tunerctl

#endif  // TUNERCTL_TUNERCTL_H

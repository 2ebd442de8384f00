// A serial tuner's port held for one command: opened once as the library opens the port it
// selects, checked to still be the tuner's, and kept until the command ends, each of its steps
// the library's own (Steps.h) run on it, and tune -- PROGRAM's one attempt at the programme name.
// Both platforms' tunerctl build it beside their Ports.cpp.
#include <memory>
#include <string>

#include "CommPort/CCommPort.h"
#include "Ports.h"
#include "Steps.h"
#include "varnel.h"

namespace tunerctl {
namespace {

// tunerctl acts on one tuner per run: the held port stands in for the index the library's
// functions take.
std::unique_ptr<varnel::CCommPort> g_held;

// Whether the listing still has `tuner` at its port. Asked while the port is open: an open tty or
// COM port keeps its name, so no other device can have taken it over.
bool StillPluggedIn(const TunerPort& tuner) {
  std::vector<TunerPort> ports;
  std::string problem;
  if (!ListPorts(&ports, &problem)) return false;
  for (const TunerPort& port : ports) {
    if (port.port == tuner.port && port.usbPath == tuner.usbPath) return true;
  }
  return false;
}

template <typename Step>
int OnHeldPort(const Step& step) {
  if (!step.Usable() || !g_held) return Step::kFailure;
  return step(*g_held);
}

int VARNEL_CALL SetPower(int, int on) {
  return OnHeldPort(varnel::PowerStep{on});
}

int VARNEL_CALL SetChannel(int, int selector) {
  return OnHeldPort(varnel::ChannelStep{selector});
}

int VARNEL_CALL GetProgramName(int, char* name, int* size, int* channel) {
  return OnHeldPort(varnel::ProgramNameStep{name, size, channel});
}

int VARNEL_CALL GetStatus(int, int* power, int* lock) {
  return OnHeldPort(varnel::StatusStep{power, lock});
}

// One attempt where the library's call makes up to ten: tune -- PROGRAM's stream waits for it.
struct ProgramNameOnceStep : varnel::ProgramNameStep {
  int operator()(varnel::CCommPort& port) const {
    return varnel::ReadProgramNameOnce(port, name, size, channel);
  }
};

int GetProgramNameOnce(char* name, int* size, int* channel) {
  return OnHeldPort(ProgramNameOnceStep{{name, size, channel}});
}

const varnel::ExchangeJournal* Journal() {
  return g_held ? &g_held->Journal() : nullptr;
}

}  // namespace

PortAccess HoldPort(const TunerPort& tuner, TunerLibrary* library) {
  ReleasePort();
  static std::string name;  // the port object keeps the name's text, not a copy
  name = tuner.port;
  g_held.reset(new varnel::CCommPort());
  if (g_held->Reopen(name.c_str(), varnel::kTunerBaudRate, varnel::kFlowHardware) !=
      varnel::kPortDone) {
    const unsigned error = g_held->LastError();
    ReleasePort();
    PortAccess access = AccessOf(error, tuner.port);
    if (access.access == Access::kOpens) {  // opened, but the line could not be set up
      access.access = Access::kFailed;
      access.reason = "its line settings cannot be applied";
    }
    return access;
  }
  if (!StillPluggedIn(tuner)) {
    ReleasePort();
    PortAccess gone;
    gone.access = Access::kMissing;
    gone.reason = "no longer listed";
    return gone;
  }
  *library = SerialLibrary();
  library->setPower = SetPower;
  library->setChannel = SetChannel;
  library->getProgramName = GetProgramName;
  library->getStatus = GetStatus;
  library->getProgramNameOnce = GetProgramNameOnce;
  library->journal = Journal;
  return PortAccess();
}

void ReleasePort() {
  g_held.reset();
}

}  // namespace tunerctl

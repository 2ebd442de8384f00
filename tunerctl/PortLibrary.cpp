// A serial tuner's calls made on its own port: the library's command code, linked in, run on the
// port where the tuner was found rather than on whichever tuner holds its place when the
// library lists them again. Both platforms' tunerctl build it beside their Ports.cpp.
#include <string>

#include "CommPort/CCommPort.h"
#include "Exchange.h"
#include "Ports.h"
#include "Queries.h"
#include "varnel.h"

namespace tunerctl {
namespace {

// The tuner the calls are made on. tunerctl makes the calls of one command, on one tuner, per
// run: the bound tuner stands in for the index the library's functions take.
TunerPort g_bound;

// Whether the listing still has the bound tuner at its port. Asked while the port is open: an
// open tty or COM port keeps its name, so no other device can have taken it over.
bool StillPluggedIn() {
  std::vector<TunerPort> ports;
  std::string problem;
  if (!ListPorts(&ports, &problem)) return false;
  for (const TunerPort& port : ports) {
    if (port.port == g_bound.port && port.usbPath == g_bound.usbPath) return true;
  }
  return false;
}

// Opens the bound tuner's port as the library opens the port it selects, checks that the tuner
// is still there, and runs `step` on it; `failure` when either fails. The port closes on return.
template <typename Step>
int OnBoundPort(int failure, Step step) {
  varnel::CCommPort port;
  if (port.Reopen(g_bound.port.c_str(), varnel::kTunerBaudRate, varnel::kFlowHardware) !=
      varnel::kPortDone) {
    return failure;
  }
  if (!StillPluggedIn()) return failure;
  return step(port);
}

int VARNEL_CALL SetPower(int, int on) {
  return OnBoundPort(VARNEL_ERROR_SET_POWER,
                     [on](varnel::CCommPort& port) { return varnel::SwitchPower(port, on); });
}

int VARNEL_CALL SetChannel(int, int selector) {
  return OnBoundPort(VARNEL_ERROR_SET_CHANNEL, [selector](varnel::CCommPort& port) {
    return varnel::SelectChannel(port, selector);
  });
}

int VARNEL_CALL GetProgramName(int, char* name, int* size, int* channel) {
  if (name == nullptr || size == nullptr || channel == nullptr) {
    return VARNEL_ERROR_GET_PROGRAM_NAME;
  }
  return OnBoundPort(VARNEL_ERROR_GET_PROGRAM_NAME, [=](varnel::CCommPort& port) {
    return varnel::ReadProgramName(port, name, size, channel);
  });
}

int VARNEL_CALL GetStatus(int, int* power, int* lock) {
  return OnBoundPort(VARNEL_ERROR_GET_STATUS, [=](varnel::CCommPort& port) {
    return varnel::ReadTunerStatus(port, power, lock);
  });
}

}  // namespace

int ReadProgramOnce(const std::string& port, char* name, int* size, int* channel) {
  varnel::CCommPort line;
  if (line.Reopen(port.c_str(), varnel::kTunerBaudRate, varnel::kFlowHardware) !=
      varnel::kPortDone) {
    return VARNEL_ERROR_GET_PROGRAM_NAME;
  }
  char reply[varnel::kReplySize] = {};
  line.QueryStatusText(reply);  // a failed exchange leaves the reply empty
  return varnel::ParseProgramReply(reply, name, *size, channel) ? 0 : VARNEL_ERROR_GET_PROGRAM_NAME;
}

TunerLibrary LibraryOnPort(const TunerPort& tuner) {
  g_bound = tuner;
  TunerLibrary library = SerialLibrary();
  library.setPower = SetPower;
  library.setChannel = SetChannel;
  library.getProgramName = GetProgramName;
  library.getStatus = GetStatus;
  return library;
}

}  // namespace tunerctl

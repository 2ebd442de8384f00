/*
 * Builds the function names that messages quote from a library's prefix and a command, and picks a
 * tuner's lasting address from its port data.
 */
#include "System.h"

namespace tunerctl {
namespace {

// Several commands share one function: count and list both give GetCount, and channel and tune
// both give SetChannel.
const char* FunctionName(Command command) {
  switch (command) {
    case Command::kCount:
    case Command::kList:
      return "GetCount";
    case Command::kPower:
      return "SetPower";
    case Command::kChannel:
    case Command::kTune:
      return "SetChannel";
    case Command::kName:
      return "GetProgramName";
    case Command::kStatus:
      return "GetStatus";
  }
  return "";
}

}  // namespace

std::string AddressOf(const TunerPort& tuner) {
  // Without a USB path, for example "COM11", the port name itself is the address.
  return tuner.usbPath.empty() ? tuner.port : tuner.usbPath;
}

bool IsUsb(const TunerLibrary& library) {
  return std::string(library.prefix) == "OSTRIN";
}

std::string Function(const TunerLibrary& library, Command command) {
  return std::string(library.prefix) + "_" + FunctionName(command);
}

}  // namespace tunerctl

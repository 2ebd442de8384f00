// The serial tuners' ports, found as the library finds them (in its order), and what opening one
// meets. Each platform folder's Ports.cpp has them, and its System.cpp the rest of the platform.
#ifndef TUNERCTL_PORTS_H
#define TUNERCTL_PORTS_H

#include <memory>
#include <string>
#include <vector>

#include "System.h"

namespace tunerctl {

// False when the ports cannot be listed, with `*problem` saying why.
bool ListPorts(std::vector<TunerPort>* ports, std::string* problem);
// What an open of `port` that failed with the platform's `error` met.
PortAccess AccessOf(unsigned error, const std::string& port);
// Opens the port as the library does and closes it again at once, sending nothing.
PortAccess TryPort(const std::string& port);
// A tuner's port held for the whole command (Platform::HoldPort), and on it the command's steps
// and one attempt at the programme name (TunerLibrary::getProgramNameOnce); HeldPort.cpp, for
// both platforms.
PortAccess HoldPort(const TunerPort& tuner, TunerLibrary* library);
void ReleasePort();

// What every platform's System has alike: the ports above, the held port, the steady clock.
class PortsAndClock : public Platform {
 public:
  bool ListPorts(std::vector<TunerPort>* ports, std::string* problem) override {
    return tunerctl::ListPorts(ports, problem);
  }
  PortAccess TryPort(const std::string& port) override { return tunerctl::TryPort(port); }
  PortAccess HoldPort(const TunerPort& tuner, TunerLibrary* library) override {
    return tunerctl::HoldPort(tuner, library);
  }
  void ReleasePort() override { tunerctl::ReleasePort(); }
  Clock& GetClock() override { return clock_; }

 private:
  SteadyClock clock_;
};

// The system tunerctl runs on: each platform folder's System.cpp.
std::unique_ptr<Platform> MakeSystem();
// The command line's arguments, without the program's own name, as UTF-8 (on Windows from the
// command line's UTF-16, whatever the code page).
std::vector<std::string> CommandLine(int argc, char** argv);

}  // namespace tunerctl

#endif  // TUNERCTL_PORTS_H

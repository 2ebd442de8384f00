// The serial tuners' ports, found as the library finds them (in its order), and what opening one
// meets. Each platform folder's Ports.cpp has them.
#ifndef TUNERCTL_PORTS_H
#define TUNERCTL_PORTS_H

#include <string>
#include <vector>

#include "System.h"

namespace tunerctl {

// False when the ports cannot be listed, with `*problem` saying why.
bool ListPorts(std::vector<TunerPort>* ports, std::string* problem);
// Opens the port as the library does and closes it again at once, sending nothing.
PortAccess TryPort(const std::string& port);
// The serial library's calls made on `tuner`'s port only (Platform::LibraryOnPort);
// PortLibrary.cpp, for both platforms.
TunerLibrary LibraryOnPort(const TunerPort& tuner);

}  // namespace tunerctl

#endif  // TUNERCTL_PORTS_H

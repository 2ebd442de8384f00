// The tuners' ports on Windows, found as varnel finds them, and what opening one meets.
#ifndef TUNERCTL_PORTS_WIN32_H
#define TUNERCTL_PORTS_WIN32_H

#include <string>
#include <vector>

#include "Diagnosis.h"

namespace tunerctl {

bool ListPortsWin32(std::vector<TunerPort>* ports, std::string* problem);
PortAccess TryPortWin32(const std::string& port);

}  // namespace tunerctl

#endif  // TUNERCTL_PORTS_WIN32_H

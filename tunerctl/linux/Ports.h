// The tuners' ports on Linux, found as libvarnel finds them, and what opening one meets.
#ifndef TUNERCTL_PORTS_POSIX_H
#define TUNERCTL_PORTS_POSIX_H

#include <string>
#include <vector>

#include "Diagnosis.h"

namespace tunerctl {

bool ListPortsPosix(std::vector<TunerPort>* ports, std::string* problem);
PortAccess TryPortPosix(const std::string& port);

}  // namespace tunerctl

#endif  // TUNERCTL_PORTS_POSIX_H

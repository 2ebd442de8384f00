// The helper's half of a call: the helper program runs a decoded request as the entry point runs
// in process (InProcess.h), on variables of its own, and reports which of them the call wrote.
// The host's half is HostHalf.h.
#pragma once

#include "Message.h"

namespace ostrin {
namespace bridge {

// Runs a decoded request (without the library lock: the helper makes one call at a time).
Reply RunRequest(const Request& request);

}  // namespace bridge
}  // namespace ostrin

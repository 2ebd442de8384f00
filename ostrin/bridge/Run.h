// The two ends of a call through the helper, around the records of Message.h: the host turns the
// caller's arguments into a request and a reply into writes to the caller's variables; the helper
// runs a request on the library's own road (Device.h) with variables of its own and reports which
// of them the call wrote.
#pragma once

#include "Message.h"

namespace ostrin {
namespace bridge {

// The request for each entry point. *size is read here, once; the name capacity sent is *size
// cut to 0 ... kNameCapacity.
Request AskGetCount(const int* count);
Request AskSetPower(int index, int on);
Request AskSetChannel(int index, int selector);
Request AskGetProgramName(int index, const char* name, const int* size, const int* channel);
Request AskGetStatus(int index, const int* power, const int* lock);

// Runs a decoded request as the entry point runs in process (without the library lock: the
// helper makes one call at a time).
Reply RunRequest(const Request& request);

// Writes what the reply says was written: *first (count, power or channel), *second (lock), and
// for a name its bytes and a NUL. Nothing else is touched.
void DeliverReply(const Reply& reply, int* first, int* second, char* name);

}  // namespace bridge
}  // namespace ostrin

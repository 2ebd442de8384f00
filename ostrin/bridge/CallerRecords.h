// A caller's arguments as a request record, and a reply record as writes to the caller's
// variables (the records: Message.h). The host's half of the bridge (HostHalf.h) uses these.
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

// The reply standing for a call the helper cannot serve: the call's own failure code, and the
// writes the same call makes in process when kivactl fails with that code (GetCount: *count 0;
// GetStatus with both pointers: *power and *lock 0; the others: nothing).
Reply FailureReply(const Request& request);

// Writes what the reply says was written: *first (count, power or channel), *second (lock), and
// for a name its bytes and a NUL. Nothing else is touched.
void DeliverReply(const Reply& reply, int* first, int* second, char* name);

}  // namespace bridge
}  // namespace ostrin

// The host's half of a call through the helper program: the caller's arguments become a request
// record (CallerRecords.h), the platform carries it to the helper and back (ExchangeWithHelper),
// and the reply becomes writes to the caller's variables. The helper's half is HelperHalf.h.
#pragma once

#include "Message.h"

namespace ostrin {

// The entry points' work through the helper, inside the library lock: the same results and the
// same writes to the caller's variables as in process. When the exchange fails the call gives its
// failure code and writes what it writes in process when kivactl fails with that code
// (FailureReply). GetCount(NULL) asks nothing, as in process.
int HelperGetCount(int* count);
int HelperSetPower(int index, int on);
int HelperSetChannel(int index, int selector);
int HelperGetProgramName(int index, char* name, int* size, int* channel);
int HelperGetStatus(int index, int* power, int* lock);

// The platform's part (win32/HelperProcess.cpp; the unit tests bring their own): sends the
// request and waits for a reply accepted by DecodeReply. False when the helper cannot serve the
// call; the reason is traced.
bool ExchangeWithHelper(const bridge::Request& request, bridge::Reply* reply);

}  // namespace ostrin

/*
 * The helper path of each entry point: the caller's arguments become a request, ExchangeWithHelper
 * carries it, and only what the reply reports as written reaches the caller's variables.
 */
#include "HostHalf.h"

#include "../../include/ostrin.h"
#include "CallerRecords.h"

namespace ostrin {

namespace {

int Forward(const bridge::Request& request, int* first, int* second, char* name) {
  bridge::Reply reply;
  // A failed exchange still yields a reply: FailureReply gives the call's failure result and
  // writes, as a failing in-process call would.
  if (!ExchangeWithHelper(request, &reply)) reply = bridge::FailureReply(request);
  bridge::DeliverReply(reply, first, second, name);
  return reply.result;
}

}  // namespace

int HelperGetCount(int* count) {
  if (count == nullptr) return OSTRIN_ERROR_GET_COUNT;  // as in process: nothing is asked
  return Forward(bridge::AskGetCount(count), count, nullptr, nullptr);
}

int HelperSetPower(int index, int on) {
  return Forward(bridge::AskSetPower(index, on), nullptr, nullptr, nullptr);
}

int HelperSetChannel(int index, int selector) {
  return Forward(bridge::AskSetChannel(index, selector), nullptr, nullptr, nullptr);
}

int HelperGetProgramName(int index, char* name, int* size, int* channel) {
  return Forward(bridge::AskGetProgramName(index, name, size, channel), channel, nullptr, name);
}

int HelperGetStatus(int index, int* power, int* lock) {
  return Forward(bridge::AskGetStatus(index, power, lock), power, lock, nullptr);
}

}  // namespace ostrin

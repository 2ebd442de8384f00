#include "HostHalf.h"

#include "../../include/ostrin.h"
#include "CallerRecords.h"

namespace ostrin {

namespace {

int Forward(const bridge::Request& request, int failure, int* first, int* second, char* name) {
  bridge::Reply reply;
  if (!ExchangeWithHelper(request, &reply)) return failure;
  bridge::DeliverReply(reply, first, second, name);
  return reply.result;
}

}  // namespace

int HelperGetCount(int* count) {
  if (count != nullptr) *count = 0;
  return Forward(bridge::AskGetCount(count), OSTRIN_ERROR_GET_COUNT, count, nullptr, nullptr);
}

int HelperSetPower(int index, int on) {
  return Forward(bridge::AskSetPower(index, on), OSTRIN_ERROR_SET_POWER, nullptr, nullptr, nullptr);
}

int HelperSetChannel(int index, int selector) {
  return Forward(bridge::AskSetChannel(index, selector), OSTRIN_ERROR_SET_CHANNEL, nullptr, nullptr,
                 nullptr);
}

int HelperGetProgramName(int index, char* name, int* size, int* channel) {
  return Forward(bridge::AskGetProgramName(index, name, size, channel),
                 OSTRIN_ERROR_GET_PROGRAM_NAME, channel, nullptr, name);
}

int HelperGetStatus(int index, int* power, int* lock) {
  return Forward(bridge::AskGetStatus(index, power, lock), OSTRIN_ERROR_GET_STATUS, power, lock,
                 nullptr);
}

}  // namespace ostrin

/*
 * Builds each entry point's request by hand: a call code, an index, a value, and one bit per
 * present caller pointer. A reply becomes writes through three slots, first, second and name.
 * FailureReply gives each call its failure code and the zeroes that call writes in process.
 */
#include "CallerRecords.h"

#include <cstring>

#include "../../include/ostrin.h"

namespace ostrin {
namespace bridge {
namespace {

uint32_t Present(const void* pointer, uint32_t bit) {
  return pointer != nullptr ? bit : 0;
}

}  // namespace

Request AskGetCount(const int* count) {
  Request request;
  request.call = kGetCount;
  request.pointers = Present(count, kCount);
  return request;
}

Request AskSetPower(int index, int on) {
  Request request;
  request.call = kSetPower;
  request.index = index;
  request.value = on;
  return request;
}

Request AskSetChannel(int index, int selector) {
  Request request;
  request.call = kSetChannel;
  request.index = index;
  request.value = selector;
  return request;
}

Request AskGetProgramName(int index, const char* name, const int* size, const int* channel) {
  Request request;
  request.call = kGetProgramName;
  request.index = index;
  request.pointers = Present(name, kName) | Present(size, kSize) | Present(channel, kChannel);
  if (size != nullptr) {
    const int capacity = *size;
    // The capacity travels in value: -5 sends 0, 5000 sends kNameCapacity.
    request.value = capacity < 0 ? 0 : capacity > kNameCapacity ? kNameCapacity : capacity;
  }
  return request;
}

Request AskGetStatus(int index, const int* power, const int* lock) {
  Request request;
  request.call = kGetStatus;
  request.index = index;
  request.pointers = Present(power, kPower) | Present(lock, kLock);
  return request;
}

Reply FailureReply(const Request& request) {
  Reply reply;
  reply.call = request.call;
  switch (request.call) {
    case kGetCount:
      reply.result = OSTRIN_ERROR_GET_COUNT;
      // *count is zeroed only when the caller gave a pointer for it.
      reply.written = request.pointers & kCount;
      break;
    case kSetPower:
      reply.result = OSTRIN_ERROR_SET_POWER;
      break;
    case kSetChannel:
      reply.result = OSTRIN_ERROR_SET_CHANNEL;
      break;
    case kGetProgramName:
      reply.result = OSTRIN_ERROR_GET_PROGRAM_NAME;
      break;
    // Any call code other than the four above is answered with GetStatus's failure code.
    default:
      reply.result = OSTRIN_ERROR_GET_STATUS;
      // Both pointers are needed; with lock alone, neither is written.
      if (request.pointers == (kPower | kLock)) reply.written = kPower | kLock;
      break;
  }
  return reply;
}

void DeliverReply(const Reply& reply, int* first, int* second, char* name) {
  switch (reply.call) {
    case kGetCount:
      if ((reply.written & kCount) != 0) *first = reply.first;
      break;
    case kGetProgramName:
      // The channel in *first is written only together with the name, under the name's bit.
      if ((reply.written & kName) != 0) {
        std::memcpy(name, reply.name, static_cast<size_t>(reply.nameLength));
        name[reply.nameLength] = '\0';
        *first = reply.first;
      }
      break;
    case kGetStatus:
      if ((reply.written & kPower) != 0) *first = reply.first;
      if ((reply.written & kLock) != 0) *second = reply.second;
      break;
    default:
      break;
  }
}

}  // namespace bridge
}  // namespace ostrin

#include "HelperHalf.h"

#include <cstring>

#include "../InProcess.h"

namespace ostrin {
namespace bridge {
namespace {

// A value the helper's own power and lock variables hold until the call writes 0 or 1.
constexpr int32_t kUnwritten = -0x5A5A;
// The byte the helper's name buffer holds until the call writes the name and its NUL.
constexpr char kUnwrittenName = '\xFF';

}  // namespace

Reply RunRequest(const Request& request) {
  Reply reply;
  reply.call = request.call;
  const int index = request.index;
  switch (request.call) {
    case kGetCount: {
      int count = 0;
      const bool present = (request.pointers & kCount) != 0;
      reply.result = InProcessGetCount(present ? &count : nullptr);
      if (present) {  // GetCount writes 0 before it asks kivactl
        reply.written = kCount;
        reply.first = count;
      }
      break;
    }
    case kSetPower:
      reply.result = InProcessSetPower(index, request.value);
      break;
    case kSetChannel:
      reply.result = InProcessSetChannel(index, request.value);
      break;
    case kGetProgramName: {
      char name[kNameCapacity];
      std::memset(name, kUnwrittenName, sizeof name);
      int size = request.value;
      int channel = 0;
      char* namePointer = (request.pointers & kName) != 0 ? name : nullptr;
      int* sizePointer = (request.pointers & kSize) != 0 ? &size : nullptr;
      int* channelPointer = (request.pointers & kChannel) != 0 ? &channel : nullptr;
      reply.result = InProcessGetProgramName(index, namePointer, sizePointer, channelPointer);
      const void* end = std::memchr(name, '\0', sizeof name);
      if (end != nullptr) {  // the name and the channel are written together
        reply.written = kName | kChannel;
        reply.nameLength = static_cast<int32_t>(static_cast<const char*>(end) - name);
        std::memcpy(reply.name, name, static_cast<size_t>(reply.nameLength));
        reply.first = channel;
      }
      break;
    }
    case kGetStatus: {
      int power = kUnwritten;
      int lock = kUnwritten;
      int* powerPointer = (request.pointers & kPower) != 0 ? &power : nullptr;
      int* lockPointer = (request.pointers & kLock) != 0 ? &lock : nullptr;
      reply.result = InProcessGetStatus(index, powerPointer, lockPointer);
      if (power != kUnwritten) {
        reply.written |= kPower;
        reply.first = power;
      }
      if (lock != kUnwritten) {
        reply.written |= kLock;
        reply.second = lock;
      }
      break;
    }
    default:
      break;
  }
  return reply;
}

}  // namespace bridge
}  // namespace ostrin

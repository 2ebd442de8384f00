/*
 * Builds requests from the caller's arguments on the host, runs them on the helper, and delivers
 * the reply back. Each Ask function records which pointers are non-null and reads *size once,
 * clamped. RunRequest gives each call variables of its own, preset where a write must be detected,
 * and reports as written those that changed. DeliverReply relies on DecodeReply having already
 * matched the written bits to the caller's non-null pointers.
 */
#include "Run.h"

#include <cstring>

#include "../Control.h"
#include "../Device.h"
#include "../Queries.h"

namespace ostrin {
namespace bridge {
namespace {

// A value the helper's own power and lock variables hold until the call writes 0 or 1.
constexpr int32_t kUnwritten = -0x5A5A;
// The byte the helper's name buffer holds until the call writes the name and its NUL.
constexpr char kUnwrittenName = '\xFF';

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
    // Clamped: a *size of -5 sends 0, 5000 sends kNameCapacity (1024), and 200 sends 200.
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

Reply RunRequest(const Request& request) {
  Reply reply;
  reply.call = request.call;
  const int index = request.index;
  switch (request.call) {
    case kGetCount: {
      int count = 0;
      const bool present = (request.pointers & kCount) != 0;
      reply.result = CountDevices(present ? &count : nullptr);
      if (present) {  // CountDevices writes 0 before it asks kivactl
        reply.written = kCount;
        reply.first = count;
      }
      break;
    }
    case kSetPower: {
      const int on = request.value;
      // The index and the work go to RunOnDevice separately; the lambda captures the value it
      // needs by copy.
      reply.result = RunOnDevice(index, [on] { return SwitchPower(on); });
      break;
    }
    case kSetChannel: {
      const int selector = request.value;
      reply.result = RunOnDevice(index, [selector] { return SendChannelKey(selector); });
      break;
    }
    case kGetProgramName: {
      char name[kNameCapacity];
      // Filling the buffer with 0xFF means any NUL found afterwards was written by
      // ReadProgramName; with no name pointer the buffer stays filled and nothing is reported.
      std::memset(name, kUnwrittenName, sizeof name);
      int size = request.value;
      int channel = 0;
      char* namePointer = (request.pointers & kName) != 0 ? name : nullptr;
      int* sizePointer = (request.pointers & kSize) != 0 ? &size : nullptr;
      int* channelPointer = (request.pointers & kChannel) != 0 ? &channel : nullptr;
      reply.result = RunOnDevice(
          index, [=] { return ReadProgramName(namePointer, sizePointer, channelPointer); });
      // The first NUL's offset is the name's length: "ABC" followed by a NUL gives 3.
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
      // kUnwritten is neither 0 nor 1, so a changed value marks a write and the value kept is what
      // the call wrote.
      int power = kUnwritten;
      int lock = kUnwritten;
      int* powerPointer = (request.pointers & kPower) != 0 ? &power : nullptr;
      int* lockPointer = (request.pointers & kLock) != 0 ? &lock : nullptr;
      reply.result = RunOnDevice(index, [=] { return ReadTunerStatus(powerPointer, lockPointer); });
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

// Dereferences only pointers whose bits are in written; DecodeReply has accepted only bits the
// request marked non-null.
void DeliverReply(const Reply& reply, int* first, int* second, char* name) {
  switch (reply.call) {
    case kGetCount:
      if ((reply.written & kCount) != 0) *first = reply.first;
      break;
    case kGetProgramName:
      if ((reply.written & kName) != 0) {
        std::memcpy(name, reply.name, static_cast<size_t>(reply.nameLength));
        // nameLength is below the capacity sent, which is at most *size, so this NUL stays inside
        // the caller's buffer.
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

// The records that carry one entry-point call between the 64-bit ostrin.dll and its 32-bit helper
// program, and the checks both sides make of what they receive. Portable: the platform side only
// moves the bytes.
//
// A request names the call, its two integer arguments and which of the caller's pointers are
// present; the helper runs the call on variables of its own and answers with the result, which of
// those variables the call wrote and their values, and the name bytes. Both records have a fixed
// size and are written byte by byte in little-endian order, so that the 32-bit and the 64-bit
// build read them alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrin {
namespace bridge {

enum Call : int32_t {
  kGetCount = 1,
  kSetPower = 2,
  kSetChannel = 3,
  kGetProgramName = 4,
  kGetStatus = 5,
};

// The caller's pointers, one bit each: in a request the ones that are not null, in a reply the
// ones the call wrote. GetCount: count. GetProgramName: name, size, channel. GetStatus: power,
// lock.
constexpr uint32_t kCount = 1;
constexpr uint32_t kName = 1;
constexpr uint32_t kSize = 2;
constexpr uint32_t kChannel = 4;
constexpr uint32_t kPower = 1;
constexpr uint32_t kLock = 2;

// The most name bytes, NUL included, a reply carries: the size passed for a larger *size. A reply
// keeps at most 1023 bytes, so no name is cut at this size that the caller's size would keep.
constexpr int kNameCapacity = 1024;

constexpr size_t kRequestBytes = 20;
constexpr size_t kReplyBytes = 28 + kNameCapacity;

struct Request {
  int32_t call = 0;
  int32_t index = 0;  // the tuner index; 0 for GetCount
  int32_t value = 0;  // on, the selector, or the name capacity (*size, at most kNameCapacity)
  uint32_t pointers = 0;
};

struct Reply {
  int32_t call = 0;
  int32_t result = 0;
  uint32_t written = 0;
  int32_t first = 0;       // count, power or channel
  int32_t second = 0;      // lock
  int32_t nameLength = 0;  // the name's bytes, without the NUL that ends it
  char name[kNameCapacity] = {};
};

void EncodeRequest(const Request& request, unsigned char* out);
void EncodeReply(const Reply& reply, unsigned char* out);

// The helper's check: a request record of exactly kRequestBytes bytes for one of the five calls,
// with only the pointers that call has, no argument it does not take, and a name capacity of 1
// ... kNameCapacity where the size is present (*size below 1 is passed as 0).
bool DecodeRequest(const unsigned char* in, size_t length, Request* request);

// The host's check: a reply record of exactly kReplyBytes bytes to `request`, with a result the
// call can give, written only where the caller has a pointer and the call writes, power and lock
// 0 or 1, and a name shorter than the capacity asked, without a NUL inside it, zeros after it,
// written (with the channel) only by a call that succeeded.
bool DecodeReply(const unsigned char* in, size_t length, const Request& request, Reply* reply);

}  // namespace bridge
}  // namespace ostrin

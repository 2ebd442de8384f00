// The helper's records on arbitrary bytes, both sides: the helper's DecodeRequest and the host's
// DecodeReply. A record either side accepts encodes back to the same bytes, and a reply accepted
// for a request is delivered into buffers of exactly the size the request asked for (ASan sees
// any byte written beyond them).
//
// Input: one byte choosing the side (even: request, odd: reply); for a reply, the request record
// it answers (kRequestBytes, itself decoded first), then the reply record. The record is the rest
// of the input, whatever its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzCheck.h"
#include "bridge/Message.h"
#include "bridge/CallerRecords.h"

using namespace ostrin::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool replySide = (data[0] & 1) != 0;
  data += 1;
  size -= 1;
  if (!replySide) {
    Request request;
    if (!DecodeRequest(data, size, &request)) return 0;
    FUZZ_CHECK(request.call >= kGetCount && request.call <= kGetStatus);
    FUZZ_CHECK(request.value >= 0 || request.call == kSetPower || request.call == kSetChannel);
    unsigned char again[kRequestBytes];
    EncodeRequest(request, again);
    FUZZ_CHECK(std::memcmp(again, data, kRequestBytes) == 0);
    return 0;
  }
  if (size < kRequestBytes) return 0;
  Request request;
  if (!DecodeRequest(data, kRequestBytes, &request)) return 0;
  data += kRequestBytes;
  size -= kRequestBytes;
  std::unique_ptr<unsigned char[]> record(new unsigned char[size]);  // exactly sized for ASan
  std::memcpy(record.get(), data, size);
  Reply reply;
  if (!DecodeReply(record.get(), size, request, &reply)) return 0;
  unsigned char again[kReplyBytes];
  EncodeReply(reply, again);
  FUZZ_CHECK(std::memcmp(again, data, kReplyBytes) == 0);
  FUZZ_CHECK(reply.call == request.call);
  FUZZ_CHECK((reply.written & ~request.pointers) == 0);

  // The caller's buffer is as large as the capacity asked; the variables are single ints.
  const size_t capacity = static_cast<size_t>(request.value > 0 ? request.value : 0);
  std::unique_ptr<char[]> name(new char[capacity > 0 ? capacity : 1]);
  std::unique_ptr<int> first(new int(-1));
  std::unique_ptr<int> second(new int(-1));
  DeliverReply(reply, first.get(), second.get(), name.get());
  if (request.call == kGetProgramName && (reply.written & kName) != 0) {
    FUZZ_CHECK(std::strlen(name.get()) == static_cast<size_t>(reply.nameLength));
  }
  return 0;
}

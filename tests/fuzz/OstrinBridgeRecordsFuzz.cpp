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
#include "bridge/Bridge.h"

using namespace ostrin::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool replySide = (data[0] & 1) != 0;
  data += 1;
  size -= 1;
  if (!replySide) {
    Request request;
    if (!DecodeRequest(data, size, &request)) return 0;
    FUZZ_CHECK(FindCall(request.selector) != nullptr);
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
  FUZZ_CHECK(reply.selector == request.selector);
  FUZZ_CHECK((reply.written & ~request.present) == 0);

  // The caller's variables are single ints and its name buffer is as large as the capacity asked.
  const CallKind& kind = *FindCall(request.selector);
  CallerArguments caller;
  std::unique_ptr<int> variables[kMaxArguments];
  std::unique_ptr<char[]> name;
  int namePlace = -1;
  for (int p = 0; p < kMaxArguments; ++p) {
    if ((request.present & Place(p)) == 0) continue;
    if (kind.arguments[p].role == Role::kName) {
      namePlace = p;
      continue;
    }
    variables[p].reset(new int(request.values[p]));
    caller.variables[p] = variables[p].get();
  }
  if (namePlace >= 0) {
    size_t capacity = 0;
    for (int p = 0; p < kMaxArguments; ++p) {
      if (kind.arguments[p].role == Role::kCapacity)
        capacity = static_cast<size_t>(request.values[p]);
    }
    name.reset(new char[capacity > 0 ? capacity : 1]);
    caller.name = name.get();
  }
  Deliver(kind, reply, caller);
  if (namePlace >= 0 && (reply.written & Place(namePlace)) != 0) {
    FUZZ_CHECK(std::strlen(name.get()) == static_cast<size_t>(reply.nameLength));
  }
  return 0;
}

/*
 * Encodes the two records and checks them against one row per call in kShapes. Every field is four
 * bytes, least significant first, so a request is five fields (20 bytes) and a reply seven fields
 * (28 bytes) followed by all kNameCapacity name bytes. The host encodes a request, the helper
 * decodes it, runs it and encodes a reply, and the host decodes that reply against the request it
 * sent.
 */
#include "Message.h"

#include <cstring>

#include "../../include/ostrin.h"

namespace ostrin {
namespace bridge {
namespace {

constexpr uint32_t kRequestMagic = 0x3151524Fu;  // "ORQ1"
constexpr uint32_t kReplyMagic = 0x3150524Fu;    // "ORP1"

// What each call takes and can give.
struct CallShape {
  int32_t call;
  bool hasIndex;
  bool hasValue;
  uint32_t pointers;  // every pointer the call has
  uint32_t writes;    // the ones it may write
  int failure;        // its own failure code
  bool opens;         // it opens a connection, and so may give -1 or -2
};

// ShapeOf searches this table in order; a call number with no row gives null, which both decoders
// refuse.
constexpr CallShape kShapes[] = {
    {kGetCount, false, false, kCount, kCount, OSTRIN_ERROR_GET_COUNT, false},
    {kSetPower, true, true, 0, 0, OSTRIN_ERROR_SET_POWER, true},
    {kSetChannel, true, true, 0, 0, OSTRIN_ERROR_SET_CHANNEL, true},
    {kGetProgramName, true, true, kName | kSize | kChannel, kName | kChannel,
     OSTRIN_ERROR_GET_PROGRAM_NAME, true},
    {kGetStatus, true, false, kPower | kLock, kPower | kLock, OSTRIN_ERROR_GET_STATUS, true},
};

const CallShape* ShapeOf(int32_t call) {
  for (const CallShape& shape : kShapes) {
    if (shape.call == call) return &shape;
  }
  return nullptr;
}

// Writes the low byte first and advances *at by four: 0x01020304 becomes 04 03 02 01.
void Put(unsigned char* out, size_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[(*at)++] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Take(const unsigned char* in, size_t* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[(*at)++]) << (8 * i);
  return value;
}

// The bits are copied, not converted, so four 0xFF bytes come back as -1.
int32_t TakeInt(const unsigned char* in, size_t* at) {
  const uint32_t bits = Take(in, at);
  int32_t value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void PutInt(unsigned char* out, size_t* at, int32_t value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Put(out, at, bits);
}

// Zero and the call's own failure code are always possible; the device codes only for calls that
// open a connection, so GetCount answering OSTRIN_ERROR_DEVICE is refused.
bool PossibleResult(const CallShape& shape, int32_t result) {
  if (result == 0 || result == shape.failure) return true;
  return shape.opens && (result == OSTRIN_ERROR_DEVICE || result == OSTRIN_ERROR_NO_DEVICE);
}

}  // namespace

void EncodeRequest(const Request& request, unsigned char* out) {
  size_t at = 0;
  Put(out, &at, kRequestMagic);
  PutInt(out, &at, request.call);
  PutInt(out, &at, request.index);
  PutInt(out, &at, request.value);
  Put(out, &at, request.pointers);
}

void EncodeReply(const Reply& reply, unsigned char* out) {
  size_t at = 0;
  Put(out, &at, kReplyMagic);
  PutInt(out, &at, reply.call);
  PutInt(out, &at, reply.result);
  Put(out, &at, reply.written);
  PutInt(out, &at, reply.first);
  PutInt(out, &at, reply.second);
  PutInt(out, &at, reply.nameLength);
  std::memcpy(out + at, reply.name, kNameCapacity);
}

bool DecodeRequest(const unsigned char* in, size_t length, Request* request) {
  if (length != kRequestBytes) return false;
  size_t at = 0;
  if (Take(in, &at) != kRequestMagic) return false;
  Request r;
  r.call = TakeInt(in, &at);
  r.index = TakeInt(in, &at);
  r.value = TakeInt(in, &at);
  r.pointers = Take(in, &at);
  const CallShape* shape = ShapeOf(r.call);
  if (shape == nullptr) return false;
  // Any pointer bit the call does not have, such as kLock on GetCount, makes the request
  // malformed.
  if ((r.pointers & ~shape->pointers) != 0) return false;
  if (!shape->hasIndex && r.index != 0) return false;
  if (r.call == kGetProgramName) {
    const bool sized = (r.pointers & kSize) != 0;
    // With the size present, the capacity must lie in 0 ... kNameCapacity; without it, the value
    // must be 0, as AskGetProgramName leaves it.
    if (sized ? r.value < 0 || r.value > kNameCapacity : r.value != 0) return false;
  } else if (!shape->hasValue && r.value != 0) {
    return false;
  }
  *request = r;
  return true;
}

bool DecodeReply(const unsigned char* in, size_t length, const Request& request, Reply* reply) {
  if (length != kReplyBytes) return false;
  // The shape comes from the request sent, not from the reply, so a reply naming another call
  // fails below.
  const CallShape* shape = ShapeOf(request.call);
  if (shape == nullptr) return false;
  size_t at = 0;
  if (Take(in, &at) != kReplyMagic) return false;
  Reply r;
  r.call = TakeInt(in, &at);
  r.result = TakeInt(in, &at);
  r.written = Take(in, &at);
  r.first = TakeInt(in, &at);
  r.second = TakeInt(in, &at);
  r.nameLength = TakeInt(in, &at);
  std::memcpy(r.name, in + at, kNameCapacity);

  if (r.call != request.call || !PossibleResult(*shape, r.result)) return false;
  // Written bits must be ones the call may write and the caller asked for: a GetStatus request
  // with only a power pointer accepts kPower alone.
  if ((r.written & ~(shape->writes & request.pointers)) != 0) return false;
  if (r.call == kGetStatus) {
    if ((r.written & kPower) != 0 && r.first != 0 && r.first != 1) return false;
    if ((r.written & kLock) != 0 && r.second != 0 && r.second != 1) return false;
  }
  int32_t nameLength = 0;
  if (r.call == kGetProgramName && (r.written & kName) != 0) {
    if ((r.written & kChannel) == 0 || r.result != 0) return false;
    // The name must leave room for its NUL in the capacity asked: with a value of 8, up to 7 bytes
    // pass.
    if (r.nameLength < 0 || r.nameLength >= request.value) return false;
    if (std::memchr(r.name, '\0', static_cast<size_t>(r.nameLength)) != nullptr) return false;
    nameLength = r.nameLength;
  } else if ((r.written & kChannel) != 0 || r.nameLength != 0) {
    return false;
  }
  // From the name's end, the position of its NUL included, every byte must be zero; with no name
  // written, the whole buffer.
  for (int32_t i = nameLength; i < kNameCapacity; ++i) {
    if (r.name[i] != '\0') return false;
  }
  *reply = r;
  return true;
}

}  // namespace bridge
}  // namespace ostrin

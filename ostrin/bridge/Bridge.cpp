/*
 * Turns a call into fixed-size little-endian records and back, checking each record against its
 * row of kCalls. The library's half builds a request (Ask), then delivers either the checked reply
 * or a FailureReply standing for it (Deliver). The helper's half runs a decoded request on its own
 * variables (RunRequest). The decoders refuse any record the call could not have produced, so
 * Deliver writes only through pointers the caller gave.
 */
#include "Bridge.h"

#include <cstring>

namespace ostrin {
namespace bridge {

// The records.

namespace {

constexpr uint32_t kRequestMagic = 0x3251524Fu;  // "ORQ2"
constexpr uint32_t kReplyMagic = 0x3250524Fu;    // "ORP2"

// Writes the lowest byte first whatever the host's byte order; memcpy carries a negative value's
// bits unchanged, so -1 goes out as four 0xFF bytes.
void Put(unsigned char* out, size_t* at, int32_t value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) out[(*at)++] = static_cast<unsigned char>(bits >> (8 * i));
}

int32_t Take(const unsigned char* in, size_t* at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[(*at)++]) << (8 * i);
  int32_t value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t TakeBits(const unsigned char* in, size_t* at) {
  return static_cast<uint32_t>(Take(in, at));
}

// One bit per place whose role passes `is`: GetProgramName with IsPointer gives places 1, 2 and 3,
// that is 0b1110.
uint32_t Places(const CallKind& kind, bool (*is)(Role)) {
  uint32_t places = 0;
  for (int p = 0; p < kMaxArguments; ++p) {
    if (is(kind.arguments[p].role)) places |= Place(p);
  }
  return places;
}

// The place of the argument with `role`, or -1.
int PlaceOf(const CallKind& kind, Role role) {
  for (int p = 0; p < kMaxArguments; ++p) {
    if (kind.arguments[p].role == role) return p;
  }
  return -1;
}

// An absent pointer must carry 0, and a present capacity must lie in 0 ... kNameCapacity, so a
// GetProgramName request with size 2000 is refused.
bool ValueFits(Role role, bool present, int32_t value) {
  switch (role) {
    case Role::kIndex:
    case Role::kValue:
      return true;
    case Role::kOut:
    case Role::kFlag:
      return present || value == 0;
    case Role::kCapacity:
      return present ? value >= 0 && value <= kNameCapacity : value == 0;
    default:
      return value == 0;
  }
}

bool PossibleResult(const CallKind& kind, int32_t result) {
  if (result == 0 || result == kind.failure) return true;
  // A call that opens a connection may give its -1 or -2.
  return PlaceOf(kind, Role::kIndex) >= 0 &&
         (result == OSTRIN_ERROR_DEVICE || result == OSTRIN_ERROR_NO_DEVICE);
}

// An output not handed back, and the name's own place, must hold 0 because the name travels in its
// own bytes. A flag handed back is 0, 1 or the value sent, since RunRequest returns the caller's
// own value when the call leaves it.
bool OutputFits(Role role, bool written, int32_t value, int32_t sent) {
  if (!written || role == Role::kName) return value == 0;
  return role != Role::kFlag || value == 0 || value == 1 || value == sent;
}

// The name: written only on success, shorter than the capacity asked, no NUL inside, zeros after.
bool NameFits(const CallKind& kind, const Request& request, const Reply& reply) {
  const int place = PlaceOf(kind, Role::kName);
  const bool written = place >= 0 && (reply.written & Place(place)) != 0;
  int32_t length = 0;
  if (written) {
    const int capacity = PlaceOf(kind, Role::kCapacity);
    if (reply.result != 0 || capacity < 0 || (request.present & Place(capacity)) == 0) return false;
    // With a capacity of 10, lengths 0 ... 9 pass, leaving room for the NUL.
    if (reply.nameLength < 0 || reply.nameLength >= request.values[capacity]) return false;
    if (std::memchr(reply.name, '\0', static_cast<size_t>(reply.nameLength)) != nullptr) {
      return false;
    }
    length = reply.nameLength;
  } else if (reply.nameLength != 0) {
    return false;
  }
  // With a 3-byte name, name[3] ... name[1023] must be 0; with no name, all 1024 bytes must be 0.
  for (int32_t i = length; i < kNameCapacity; ++i) {
    if (reply.name[i] != '\0') return false;
  }
  return true;
}

}  // namespace

void EncodeRequest(const Request& request, unsigned char* out) {
  size_t at = 0;
  // Magic, selector, present, four values: 28 bytes, kRequestBytes.
  Put(out, &at, static_cast<int32_t>(kRequestMagic));
  Put(out, &at, request.selector);
  Put(out, &at, static_cast<int32_t>(request.present));
  for (int32_t value : request.values) Put(out, &at, value);
}

void EncodeReply(const Reply& reply, unsigned char* out) {
  size_t at = 0;
  // Magic, selector, result, written, four values, nameLength, then 1024 name bytes: 1060 bytes,
  // kReplyBytes.
  Put(out, &at, static_cast<int32_t>(kReplyMagic));
  Put(out, &at, reply.selector);
  Put(out, &at, reply.result);
  Put(out, &at, static_cast<int32_t>(reply.written));
  for (int32_t value : reply.values) Put(out, &at, value);
  Put(out, &at, reply.nameLength);
  std::memcpy(out + at, reply.name, kNameCapacity);
}

bool DecodeRequest(const unsigned char* in, size_t length, Request* request) {
  if (length != kRequestBytes) return false;
  size_t at = 0;
  if (TakeBits(in, &at) != kRequestMagic) return false;
  Request r;
  r.selector = Take(in, &at);
  r.present = TakeBits(in, &at);
  for (int32_t& value : r.values) value = Take(in, &at);
  const CallKind* kind = FindCall(r.selector);
  // Pointer bits are allowed only at the call's pointer places, so any present bit on SetPower,
  // which has none, is refused.
  if (kind == nullptr || (r.present & ~Places(*kind, IsPointer)) != 0) return false;
  for (int p = 0; p < kMaxArguments; ++p) {
    if (!ValueFits(kind->arguments[p].role, (r.present & Place(p)) != 0, r.values[p])) {
      return false;
    }
  }
  *request = r;
  return true;
}

bool DecodeReply(const unsigned char* in, size_t length, const Request& request, Reply* reply) {
  if (length != kReplyBytes) return false;
  const CallKind* kind = FindCall(request.selector);
  size_t at = 0;
  if (kind == nullptr || TakeBits(in, &at) != kReplyMagic) return false;
  Reply r;
  r.selector = Take(in, &at);
  r.result = Take(in, &at);
  r.written = TakeBits(in, &at);
  for (int32_t& value : r.values) value = Take(in, &at);
  r.nameLength = Take(in, &at);
  std::memcpy(r.name, in + at, kNameCapacity);

  if (r.selector != request.selector || !PossibleResult(*kind, r.result)) return false;
  // GetStatus asked with only power present may hand back place 1 but not place 2.
  if ((r.written & ~(Places(*kind, IsOutput) & request.present)) != 0) return false;
  for (int p = 0; p < kMaxArguments; ++p) {
    const bool written = (r.written & Place(p)) != 0;
    if (!OutputFits(kind->arguments[p].role, written, r.values[p], request.values[p])) return false;
  }
  if (!NameFits(*kind, request, r)) return false;
  *reply = r;
  return true;
}

// The library's half.

namespace {

// -5 becomes 0 and 5000 becomes 1024.
int32_t Capacity(const int* size) {
  return *size < 0 ? 0 : *size > kNameCapacity ? kNameCapacity : *size;
}

}  // namespace

Request Ask(const CallKind& kind, const CallerArguments& caller) {
  Request request;
  request.selector = kind.selector;
  for (int p = 0; p < kMaxArguments; ++p) {
    const Role role = kind.arguments[p].role;
    const int* variable = caller.variables[p];
    if (role == Role::kIndex || role == Role::kValue) request.values[p] = caller.values[p];
    // The name's place has no int variable, so its presence comes from caller.name alone, and the
    // null check below skips it.
    if (role == Role::kName && caller.name != nullptr) request.present |= Place(p);
    if (variable == nullptr) continue;
    if (role == Role::kCapacity) request.values[p] = Capacity(variable);
    // The current value is sent so that, when the call leaves an output unwritten, the helper
    // hands that same value back and the caller's variable is unchanged.
    if (role == Role::kOut || role == Role::kFlag) request.values[p] = *variable;
    request.present |= Place(p);
  }
  return request;
}

Reply FailureReply(const CallKind& kind, const Request& request) {
  Reply reply;
  reply.selector = kind.selector;
  reply.result = kind.failure;
  // The zeroes are written only when every one of those outputs is present, so GetStatus with lock
  // null writes neither power nor lock.
  if ((request.present & kind.zeroedOnFailure) == kind.zeroedOnFailure) {
    reply.written = kind.zeroedOnFailure;  // their values stay 0
  }
  return reply;
}

void Deliver(const CallKind& kind, const Reply& reply, const CallerArguments& caller) {
  for (int p = 0; p < kMaxArguments; ++p) {
    if ((reply.written & Place(p)) == 0) continue;
    if (kind.arguments[p].role != Role::kName) {
      *caller.variables[p] = reply.values[p];
      continue;
    }
    std::memcpy(caller.name, reply.name, static_cast<size_t>(reply.nameLength));
    // nameLength is below the capacity sent, which is at most *size, so the name and its NUL fit
    // the caller's buffer. A negative *size sends capacity 0, so no name is handed back.
    caller.name[reply.nameLength] = '\0';
  }
}

bool MissesARequiredVariable(const CallKind& kind, const CallerArguments& caller) {
  for (int p = 0; p < kMaxArguments; ++p) {
    if ((kind.required & Place(p)) != 0 && caller.variables[p] == nullptr) return true;
  }
  return false;
}

// The helper's half.

namespace {

// The name buffer holds this byte until the call writes the name; the NUL that ends a name is the
// call's own, so the name was written exactly when the buffer holds a NUL.
constexpr char kUnwrittenName = '\xFF';

// The name, if the call wrote one.
void HandBackName(const Arguments& arguments, int place, Reply* reply) {
  // No NUL anywhere in the 1024 bytes leaves the name place unwritten.
  const void* end = std::memchr(arguments.name, '\0', sizeof arguments.name);
  if (end == nullptr) return;
  reply->written |= Place(place);
  reply->nameLength = static_cast<int32_t>(static_cast<const char*>(end) - arguments.name);
  std::memcpy(reply->name, arguments.name, static_cast<size_t>(reply->nameLength));
}

}  // namespace

Reply RunRequest(const Request& request) {
  const CallKind& kind = *FindCall(request.selector);  // DecodeRequest has checked it
  Arguments arguments;
  std::memcpy(arguments.values, request.values, sizeof arguments.values);
  for (int p = 0; p < kMaxArguments; ++p) arguments.present[p] = (request.present & Place(p)) != 0;
  std::memset(arguments.name, kUnwrittenName, sizeof arguments.name);

  Reply reply;
  reply.selector = request.selector;
  // For present places the call gets pointers into arguments.values and arguments.name, and null
  // for absent ones, so it writes straight into them.
  reply.result = kind.run(&arguments);
  for (int p = 0; p < kMaxArguments; ++p) {
    const Role role = kind.arguments[p].role;
    if (!arguments.present[p] || !IsOutput(role)) continue;
    if (role == Role::kName) {
      HandBackName(arguments, p, &reply);
    } else {  // a variable the call did not write hands back the caller's own value
      reply.written |= Place(p);
      reply.values[p] = arguments.values[p];
    }
  }
  return reply;
}

}  // namespace bridge
}  // namespace ostrin

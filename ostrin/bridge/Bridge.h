// The bridge between the 64-bit ostrin.dll and its 32-bit helper program ostrin32host.exe, the
// portable part: the five calls, each declared once in kCalls (its selector, the role and name of
// each argument, its failure code, what it writes when the helper cannot serve it, and its
// function in process); the records that carry a call (a request and its reply); the library's
// half, which asks and delivers (ThroughTheHelper); and the helper's half, which runs a request
// (RunRequest). Everything per call follows from the table: a sixth call adds its row here, its
// function in process (InProcess.h) and its entry point (ostrin.cpp, with ostrin.def and
// include/ostrin.h).
//
// A request names the call by its selector and gives its arguments by place: the integer
// arguments, the capacity *size, and the current values of the caller's integer outputs, with one
// bit for each of the caller's pointers that is present. The helper runs the call on variables of
// its own and answers with the result, the outputs by place with one bit for each it hands back,
// and the name bytes. Both records have a fixed size and are written byte by byte in little-endian
// order, so that the 32-bit and the 64-bit build read them alike. The platform (win32/) only moves
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "../../include/ostrin.h"
#include "../InProcess.h"

namespace ostrin {
namespace bridge {

// What an argument is to the bridge. The caller's pointers may be null; a request says which are
// present.
enum class Role : uint8_t {
  kNone,      // no argument at this place
  kIndex,     // int: the tuner index
  kValue,     // int: passed as it is (on, selector)
  kOut,       // int*: written by the call (count, channel)
  kFlag,      // int*: written by the call, 0 or 1 (power, lock)
  kCapacity,  // int*: read by the call, the size of the name buffer
  kName,      // char*: written by the call, a name and its NUL within the capacity
};

constexpr int kMaxArguments = 4;

// The most name bytes, NUL included, a reply carries: the capacity passed for a larger *size. A
// reply keeps at most 1023 bytes, so no name is cut at this size that the caller's size would keep.
constexpr int kNameCapacity = 1024;

// The arguments of one call, by place, as the helper runs it on variables of its own.
struct Arguments {
  int32_t values[kMaxArguments] = {};
  bool present[kMaxArguments] = {};
  char name[kNameCapacity];

  template <typename Param>
  Param Get(int place);
};

template <>
inline int Arguments::Get<int>(int place) {
  return values[place];
}
template <>
inline int* Arguments::Get<int*>(int place) {
  return present[place] ? &values[place] : nullptr;
}
template <>
inline char* Arguments::Get<char*>(int place) {
  return present[place] ? name : nullptr;
}

template <typename... Params>
constexpr size_t ParameterCount(int (*)(Params...)) {
  return sizeof...(Params);
}

// Runs `function` in process on `arguments`, each parameter from its place.
template <typename... Params, size_t... Places>
int RunAt(int (*function)(Params...), Arguments* arguments, std::index_sequence<Places...>) {
  return function(arguments->Get<Params>(static_cast<int>(Places))...);
}

template <auto Function>
int RunInProcess(Arguments* arguments) {
  return RunAt(Function, arguments, std::make_index_sequence<ParameterCount(Function)>{});
}

struct Argument {
  Role role;
  const char* name;
};

enum CallId { kGetCount, kSetPower, kSetChannel, kGetProgramName, kGetStatus, kCallCount };

struct CallKind {
  CallId id;  // its place in kCalls
  int32_t selector;
  const char* name;
  int failure;  // its own failure code
  Argument arguments[kMaxArguments];
  // The places without which it fails at once, asking nothing (in process it asks kivactl nothing).
  uint32_t required;
  // The outputs it sets to 0 before kivactl can fail with its failure code, when all of them are
  // present: what it writes when the helper cannot serve it.
  uint32_t zeroedOnFailure;
  int (*run)(Arguments* arguments);
};

constexpr uint32_t Place(int place) {
  return 1u << place;
}

constexpr CallKind kCalls[kCallCount] = {
    {kGetCount,
     1,
     "GetCount",
     OSTRIN_ERROR_GET_COUNT,
     {{Role::kOut, "count"}},
     Place(0),
     Place(0),
     RunInProcess<InProcessGetCount>},
    {kSetPower,
     2,
     "SetPower",
     OSTRIN_ERROR_SET_POWER,
     {{Role::kIndex, "index"}, {Role::kValue, "on"}},
     0,
     0,
     RunInProcess<InProcessSetPower>},
    {kSetChannel,
     3,
     "SetChannel",
     OSTRIN_ERROR_SET_CHANNEL,
     {{Role::kIndex, "index"}, {Role::kValue, "selector"}},
     0,
     0,
     RunInProcess<InProcessSetChannel>},
    {kGetProgramName,
     4,
     "GetProgramName",
     OSTRIN_ERROR_GET_PROGRAM_NAME,
     {{Role::kIndex, "index"},
      {Role::kName, "name"},
      {Role::kCapacity, "size"},
      {Role::kOut, "channel"}},
     0,
     0,
     RunInProcess<InProcessGetProgramName>},
    {kGetStatus,
     5,
     "GetStatus",
     OSTRIN_ERROR_GET_STATUS,
     {{Role::kIndex, "index"}, {Role::kFlag, "power"}, {Role::kFlag, "lock"}},
     0,
     Place(1) | Place(2),
     RunInProcess<InProcessGetStatus>},
};

// Each row sits at the place of its identifier, and no two rows share a selector: the entry points
// name their row by identifier (ThroughTheHelper), the records by selector.
constexpr bool TableMatchesIdentifiers() {
  for (int i = 0; i < kCallCount; ++i) {
    if (kCalls[i].id != i) return false;
    for (int j = 0; j < i; ++j) {
      if (kCalls[j].selector == kCalls[i].selector) return false;
    }
  }
  return true;
}
static_assert(TableMatchesIdentifiers(), "a row of kCalls is not at its CallId");

// The call with this selector, or null.
inline const CallKind* FindCall(int32_t selector) {
  for (const CallKind& kind : kCalls) {
    if (kind.selector == selector) return &kind;
  }
  return nullptr;
}

inline bool IsPointer(Role role) {
  return role == Role::kOut || role == Role::kFlag || role == Role::kCapacity ||
         role == Role::kName;
}

inline bool IsOutput(Role role) {
  return role == Role::kOut || role == Role::kFlag || role == Role::kName;
}

// The records.

constexpr size_t kRequestBytes = 12 + 4 * kMaxArguments;
constexpr size_t kReplyBytes = 20 + 4 * kMaxArguments + kNameCapacity;

struct Request {
  int32_t selector = 0;
  uint32_t present = 0;  // by place: the caller's pointers that are not null
  int32_t values[kMaxArguments] = {};
};

struct Reply {
  int32_t selector = 0;
  int32_t result = 0;
  uint32_t written = 0;  // by place: the outputs to write to the caller's variables
  int32_t values[kMaxArguments] = {};
  int32_t nameLength = 0;  // the name's bytes, without the NUL that ends it
  char name[kNameCapacity] = {};
};

void EncodeRequest(const Request& request, unsigned char* out);
void EncodeReply(const Reply& reply, unsigned char* out);

// The helper's check: a request record of exactly kRequestBytes bytes for one of the calls, with
// pointers only where the call has them, 0 at every place without a value, and a capacity of 0 ...
// kNameCapacity.
bool DecodeRequest(const unsigned char* in, size_t length, Request* request);

// The host's check: a reply record of exactly kReplyBytes bytes to `request`, with a result the
// call can give, outputs only where the caller has a pointer, 0 elsewhere, a flag 0, 1 or the
// caller's own value, and a name only on success, shorter than the capacity asked, without a NUL
// inside it and with zeros after it.
bool DecodeReply(const unsigned char* in, size_t length, const Request& request, Reply* reply);

// The library's half: the caller's arguments by place.
struct CallerArguments {
  int32_t values[kMaxArguments] = {};
  int* variables[kMaxArguments] = {};
  char* name = nullptr;

  void Put(int place, int value) { values[place] = value; }
  void Put(int place, int* variable) { variables[place] = variable; }
  void Put(int, char* text) { name = text; }
};

// The request for the caller's arguments. *size is read here, once, and cut to 0 ...
// kNameCapacity.
Request Ask(const CallKind& kind, const CallerArguments& caller);

// The reply standing for a call the helper cannot serve: the call's own failure code, and the
// writes the same call makes in process when kivactl fails with that code.
Reply FailureReply(const CallKind& kind, const Request& request);

// Writes what the reply hands back to the caller's variables; nothing else is touched.
void Deliver(const CallKind& kind, const Reply& reply, const CallerArguments& caller);

// Whether the call fails at once for a missing required variable, asking nothing.
bool MissesARequiredVariable(const CallKind& kind, const CallerArguments& caller);

// The helper's half: runs a decoded request as the entry point runs in process, on variables of
// its own, and hands back the ones the call has (without the library lock: the helper makes one
// call at a time).
Reply RunRequest(const Request& request);

}  // namespace bridge

// The platform's part (win32/HelperProcess.cpp; the unit tests bring their own): sends the
// request and waits for a reply accepted by DecodeReply. False when the helper cannot serve the
// call; the reason is traced.
bool ExchangeWithHelper(const bridge::Request& request, bridge::Reply* reply);

// An entry point's work through the helper, inside the library lock, for the call `id` with the
// entry point's own arguments: the same result and the same writes to the caller's variables as in
// process. When the helper cannot serve, the call gives its failure code and writes what it
// writes in process when kivactl fails with that code; a call without a required variable
// (GetCount(NULL)) asks nothing, as in process.
template <typename... Params>
int ThroughTheHelper(bridge::CallId id, Params... params) {
  static_assert(sizeof...(Params) <= bridge::kMaxArguments, "a call's arguments fit a record");
  bridge::CallerArguments caller;
  int place = 0;
  (caller.Put(place++, params), ...);
  const bridge::CallKind& kind = bridge::kCalls[id];
  if (bridge::MissesARequiredVariable(kind, caller)) return kind.failure;
  const bridge::Request request = bridge::Ask(kind, caller);
  bridge::Reply reply;
  if (!ExchangeWithHelper(request, &reply)) reply = bridge::FailureReply(kind, request);
  bridge::Deliver(kind, reply, caller);
  return reply.result;
}

}  // namespace ostrin

// The helper's records: a call through them (request encoded, decoded, run, reply encoded,
// decoded, delivered) gives the caller what the same call in process gives, with the same kivactl
// calls; and each side refuses a record the other could not have sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Device.h"
#include "FakeKivactl.h"
#include "InProcess.h"
#include "bridge/Bridge.h"
#include "ostrin.h"

namespace {

using namespace ostrin::bridge;

// The caller's side of one call: every variable and the name buffer start with marks, and the
// buffer has guard bytes behind the size the caller gives.
struct Caller {
  // 1100 bytes, filled with '#' by the constructor, so equality also catches bytes written past
  // the size a case hands over.
  char name[1100];
  int size = 0;
  // -777 marks a variable the call never wrote.
  int first = -777;   // count, power or channel
  int second = -777;  // lock
  Caller() { std::memset(name, '#', sizeof name); }
  bool operator==(const Caller& other) const {
    return std::memcmp(name, other.name, sizeof name) == 0 && size == other.size &&
           first == other.first && second == other.second;
  }
};

// One call of each entry point with its pointers present or null.
struct Call {
  const char* what;
  CallId call;
  int index;
  // Its meaning depends on the call: the on flag of SetPower, the selector of SetChannel, or the
  // starting *size of GetProgramName.
  int value;  // on, selector or *size
  bool nullFirst;
  bool nullName;
  bool nullSize;
};

// The caller's variables a call is given, or null where the case passes none.
struct Pointers {
  int* first;
  int* second;
  char* name;
  int* size;
};

// The second pointer is never null; only first, name and size can be withheld by a case.
Pointers PointersFor(const Call& c, Caller* caller) {
  return {c.nullFirst ? nullptr : &caller->first, &caller->second,
          c.nullName ? nullptr : caller->name, c.nullSize ? nullptr : &caller->size};
}

// Calls the in-process entry point for the case; the default branch serves kGetStatus.
int InProcess(const Call& c, Caller* caller) {
  const Pointers p = PointersFor(c, caller);
  switch (c.call) {
    case kGetCount:
      return ostrin::InProcessGetCount(p.first);
    case kSetPower:
      return ostrin::InProcessSetPower(c.index, c.value);
    case kSetChannel:
      return ostrin::InProcessSetChannel(c.index, c.value);
    case kGetProgramName:
      return ostrin::InProcessGetProgramName(c.index, p.name, p.size, p.first);
    default:
      return ostrin::InProcessGetStatus(c.index, p.first, p.second);
  }
}

// The helper's side of the exchange, in this process: the request record is decoded and run on
// the scripted kivactl, and the reply record decoded against the request, as the two programs do.
bool g_helperGone = false;
int g_exchanges = 0;

}  // namespace

namespace ostrin {
// Runs both sides of one exchange in this process: every call is counted, g_helperGone fails it
// before any record is built, and otherwise the request is encoded, decoded, run on the scripted
// kivactl, and the reply encoded and decoded, so a record refused on either side both fails the
// test and fails the call.
bool ExchangeWithHelper(const Request& asked, Reply* reply) {
  ++g_exchanges;
  if (g_helperGone) return false;
  unsigned char requestBytes[kRequestBytes];
  EncodeRequest(asked, requestBytes);
  Request received;
  // Decoding the bytes, not reusing `asked`, puts the helper's own checks on every request the
  // host encodes.
  if (!DecodeRequest(requestBytes, sizeof requestBytes, &received)) {
    ADD_FAILURE() << "the helper refuses a request of the host";
    return false;
  }
  unsigned char replyBytes[kReplyBytes];
  EncodeReply(RunRequest(received), replyBytes);
  // The reply is checked against `asked`, the request the host sent, not against what the helper
  // decoded.
  if (!DecodeReply(replyBytes, sizeof replyBytes, asked, reply)) {
    ADD_FAILURE() << "the host refuses a reply of the helper";
    return false;
  }
  return true;
}
}  // namespace ostrin

namespace {

// Mirrors InProcess case for case, handing the same pointers to ThroughTheHelper with the call's
// id.
int ThroughHelper(const Call& c, Caller* caller) {
  const Pointers p = PointersFor(c, caller);
  switch (c.call) {
    case kGetCount:
      return ostrin::ThroughTheHelper(kGetCount, p.first);
    case kSetPower:
      return ostrin::ThroughTheHelper(kSetPower, c.index, c.value);
    case kSetChannel:
      return ostrin::ThroughTheHelper(kSetChannel, c.index, c.value);
    case kGetProgramName:
      return ostrin::ThroughTheHelper(kGetProgramName, c.index, p.name, p.size, p.first);
    default:
      return ostrin::ThroughTheHelper(kGetStatus, c.index, p.first, p.second);
  }
}

// A named kivactl setup, applied alike to the in-process fake and to the helper's fake.
struct Scene {
  const char* what;
  std::function<void(FakeKivactl&)> setUp;
};

TEST(BridgeRecords, EveryCallGivesWhatItGivesInProcess) {
  // A 990-character name, far longer than the 64 bytes most cases offer.
  const std::string longName = "CHANNEL:007\r\nPROGRAM:" + std::string(990, 'x') + "\r\nOK\r\n";
  const Scene scenes[] = {
      {"plain", [](FakeKivactl& k) { k.Queue("CHANNEL:021\r\nPROGRAM:News\r\nOK\r\n"); }},
      {"long name", [&](FakeKivactl& k) { k.Queue(longName, 128); }},
      {"multi-line name", [](FakeKivactl& k) { k.Queue("CHANNEL:5\r\nPROGRAM:A\r\nB\r\nOK"); }},
      {"no device", [](FakeKivactl& k) { k.deviceCount = 0; }},
      {"count fails", [](FakeKivactl& k) { k.enumResult = 3; }},
      {"initialise -2", [](FakeKivactl& k) { k.initializeResult = -2; }},
      {"initialise 1", [](FakeKivactl& k) { k.initializeResult = 1; }},
      {"close fails", [](FakeKivactl& k) { k.uninitializeResult = 1; }},
      {"power refused", [](FakeKivactl& k) { k.powerResult = 1; }},
      {"key refused", [](FakeKivactl& k) { k.keyResult = 1; }},
      {"status fails", [](FakeKivactl& k) { k.statusResult = 1; }},
      {"powered, unlocked", [](FakeKivactl& k) { k.status = 0x80; }},
      {"silent", [](FakeKivactl&) {}},
      {"receive fails", [](FakeKivactl& k) { k.QueueFailure(5); }},
  };
  // The calls include null pointers, sizes of 1, 0 and -5, the full 1100-byte buffer, and odd
  // indexes and selectors.
  const Call calls[] = {
      {"GetCount", kGetCount, 0, 0, false, false, false},
      {"GetCount(null)", kGetCount, 0, 0, true, false, false},
      {"SetPower(1, 0)", kSetPower, 1, 0, false, false, false},
      {"SetPower(4, 7)", kSetPower, 4, 7, false, false, false},
      {"SetPower(0, 1)", kSetPower, 0, 1, false, false, false},
      {"SetChannel(1, -1)", kSetChannel, 1, -1, false, false, false},
      {"SetChannel(2, -2)", kSetChannel, 2, -2, false, false, false},
      {"SetChannel(-3, 12)", kSetChannel, -3, 12, false, false, false},
      {"GetProgramName size 64", kGetProgramName, 1, 64, false, false, false},
      {"GetProgramName size 3", kGetProgramName, 1, 3, false, false, false},
      {"GetProgramName size 1", kGetProgramName, 1, 1, false, false, false},
      {"GetProgramName size 0", kGetProgramName, 1, 0, false, false, false},
      {"GetProgramName size -5", kGetProgramName, 1, -5, false, false, false},
      {"GetProgramName size 1100", kGetProgramName, 1, 1100, false, false, false},
      {"GetProgramName null name", kGetProgramName, 1, 64, false, true, false},
      {"GetProgramName null size", kGetProgramName, 1, 64, false, false, true},
      {"GetProgramName null channel", kGetProgramName, 1, 64, true, false, false},
      {"GetProgramName index 5", kGetProgramName, 5, 64, false, false, false},
      {"GetStatus", kGetStatus, 2, 0, false, false, false},
      {"GetStatus null power", kGetStatus, 2, 0, true, false, false},
  };
  for (const Scene& scene : scenes) {
    for (const Call& call : calls) {
      Caller direct;
      direct.size = call.value;
      // Each side gets its own FakeKivactl set up by the same scene, so the recorded kivactl calls
      // can be compared.
      FakeKivactl inProcess;
      scene.setUp(inProcess);
      const int directResult = InProcess(call, &direct);
      const std::vector<std::string> directCalls = inProcess.calls;
      // g_pauses is copied here, before the bridged call runs.
      const std::vector<unsigned> directPauses = g_pauses;

      Caller bridged;
      bridged.size = call.value;
      FakeKivactl helper;
      scene.setUp(helper);
      // Cleared so that device state left by the in-process call does not carry into the bridged
      // one.
      ostrin::deviceOpen = 0;
      const int bridgedResult = ThroughHelper(call, &bridged);

      const std::string where = std::string(call.what) + " / " + scene.what;
      EXPECT_EQ(bridgedResult, directResult) << where;
      // Compares the whole Caller, guard bytes of the name buffer included.
      EXPECT_TRUE(bridged == direct) << where << ": the caller's variables differ";
      // The helper must make the same kivactl calls, in the same order, as the in-process call.
      EXPECT_EQ(helper.calls, directCalls) << where;
      EXPECT_EQ(g_pauses, directPauses) << where;
    }
  }
}

// A helper that cannot serve (gone, silent or wrong) gives each call its failure code and writes
// the caller's variables as the same call does in process when kivactl fails with that code;
// GetCount(NULL) asks the helper nothing, as it asks kivactl nothing in process.
TEST(BridgeRecords, HelperFailureWritesWhatTheSameKivactlFailureWritesInProcess) {
  struct Case {
    Call call;
    std::function<void(FakeKivactl&)> failing;
  };
  const auto countFails = [](FakeKivactl& k) { k.enumResult = 3; };
  const auto statusFails = [](FakeKivactl& k) { k.statusResult = 1; };
  const Case cases[] = {
      {{"GetCount", kGetCount, 0, 0, false, false, false}, countFails},
      {{"GetCount(null)", kGetCount, 0, 0, true, false, false}, countFails},
      {{"SetPower", kSetPower, 1, 1, false, false, false},
       [](FakeKivactl& k) { k.powerResult = 1; }},
      {{"SetChannel", kSetChannel, 1, 1, false, false, false},
       [](FakeKivactl& k) { k.keyResult = 1; }},
      {{"GetProgramName", kGetProgramName, 1, 64, false, false, false}, statusFails},
      {{"GetProgramName null channel", kGetProgramName, 1, 64, true, false, false}, statusFails},
      {{"GetStatus", kGetStatus, 1, 0, false, false, false}, statusFails},
      {{"GetStatus null power", kGetStatus, 1, 0, true, false, false}, statusFails},
  };
  for (const Case& c : cases) {
    Caller direct;
    direct.size = c.call.value;
    FakeKivactl inProcess;
    c.failing(inProcess);
    const int directResult = InProcess(c.call, &direct);

    Caller bridged;
    bridged.size = c.call.value;
    // Never set up: with the helper gone the exchange returns before RunRequest, so no kivactl
    // call may be recorded.
    FakeKivactl untouched;
    // Set only around the bridged call and cleared right after it, so later cases and tests see a
    // working helper.
    g_helperGone = true;
    g_exchanges = 0;
    ostrin::deviceOpen = 0;
    EXPECT_EQ(ThroughHelper(c.call, &bridged), directResult) << c.call.what;
    g_helperGone = false;
    EXPECT_TRUE(bridged == direct) << c.call.what << ": the caller's variables differ";
    EXPECT_TRUE(untouched.calls.empty()) << c.call.what;
    // GetCount with a null pointer must return without any exchange; every other case makes
    // exactly one.
    EXPECT_EQ(g_exchanges, c.call.nullFirst && c.call.call == kGetCount ? 0 : 1) << c.call.what;
  }
}

// A valid record of each kind, to be spoilt one field at a time: GetProgramName(1, name, &size,
// &channel) with *size 8, answered "News" on channel 21.
struct Records {
  // The request marks places 1, 2 and 3 (name, size and channel) as passed, with the index 1 at
  // values[0] and the size 8 at values[2].
  Request request;
  unsigned char requestBytes[kRequestBytes];
  Reply reply;
  unsigned char replyBytes[kReplyBytes];
  Records() {
    request.selector = kCalls[kGetProgramName].selector;
    request.present = Place(1) | Place(2) | Place(3);
    request.values[0] = 1;
    request.values[2] = 8;
    EncodeRequest(request, requestBytes);
    // The reply writes places 1 and 3, the name and the channel: a 4-byte name and channel 21 at
    // values[3].
    reply.selector = request.selector;
    reply.written = Place(1) | Place(3);
    reply.values[3] = 21;
    reply.nameLength = 4;
    std::memcpy(reply.name, "News", 4);
    EncodeReply(reply, replyBytes);
  }
};

// A request of `id` with `present` pointers and nothing else.
Request Bare(CallId id, uint32_t present) {
  Request request;
  request.selector = kCalls[id].selector;
  request.present = present;
  return request;
}

// Writes the 32-bit value low byte first at offset, in the layout the offsets of the spoiling
// cases assume.
void SetInt(unsigned char* record, size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i) {
    record[offset + i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

TEST(BridgeRecords, HelperRefusesRequestsNoHostSends) {
  struct Case {
    const char* what;
    // values[1] is at offset 16 and values[2], the name capacity of GetProgramName, at offset 20.
    size_t offset;  // of the field spoilt: magic 0, selector 4, present 8, values from 12 on
    int32_t value;
    Request before;
  };
  const Request good = Records().request;
  const Request lockOnly = Bare(kGetStatus, Place(2));
  // Read as bits of places, 0xF also marks place 0, the index, as a pointer, and 0x1E marks place
  // 4, one past GetProgramName's four arguments. The value at offset 16 is values[1], which
  // GetCount has no argument for and which a null power must leave empty.
  const Case cases[] = {
      {"magic", 0, 0x3251524E, good},
      {"selector 0", 4, 0, good},
      {"selector 6", 4, 6, good},
      {"capacity above the most", 20, kNameCapacity + 1, good},
      {"negative capacity", 20, -1, good},
      {"the index as a pointer", 8, 0xF, good},
      {"a pointer beyond the arguments", 8, 0x1E, good},
      {"a value where GetCount has no argument", 16, 1, Bare(kGetCount, Place(0))},
      {"a value for a null power", 16, 1, lockOnly},
      {"a pointer for SetPower's on", 8, static_cast<int32_t>(Place(1)), Bare(kSetPower, 0)},
  };
  Records records;
  Request decoded;
  ASSERT_TRUE(DecodeRequest(records.requestBytes, kRequestBytes, &decoded));
  // A request record is accepted only at exactly kRequestBytes; one byte less or more is refused.
  EXPECT_FALSE(DecodeRequest(records.requestBytes, kRequestBytes - 1, &decoded));
  EXPECT_FALSE(DecodeRequest(records.requestBytes, kRequestBytes + 1, &decoded));
  for (const Case& c : cases) {
    unsigned char bytes[kRequestBytes];
    EncodeRequest(c.before, bytes);
    // Each unspoilt record must decode, so a refusal comes from the one spoilt field alone.
    ASSERT_TRUE(DecodeRequest(bytes, sizeof bytes, &decoded)) << c.what << " before spoiling";
    SetInt(bytes, c.offset, c.value);
    // The -99 mark shows whether a refused decode wrote its output.
    decoded.selector = -99;
    EXPECT_FALSE(DecodeRequest(bytes, sizeof bytes, &decoded)) << c.what;
    EXPECT_EQ(decoded.selector, -99) << c.what << ": written although refused";
  }
}

// Turns the good GetProgramName reply and its request into a bare one of `id`: nothing written,
// no name, `present` pointers passed.
void MakeBare(Reply& r, Request& q, CallId id, uint32_t present) {
  // Resets both records to a call of `id` with nothing written and no name, keeping the selectors
  // matched.
  q = Bare(id, present);
  r = Reply();
  r.selector = q.selector;
}

TEST(BridgeRecords, HostRefusesRepliesTheHelperCannotHaveMeant) {
  struct Case {
    const char* what;
    std::function<void(Reply&, Request&)> spoil;
  };
  const uint32_t powerAndLock = Place(1) | Place(2);
  const Case cases[] = {
      {"another call", [](Reply& r, Request&) { r.selector = kCalls[kGetStatus].selector; }},
      {"a result of another call", [](Reply& r, Request&) { r.result = -7; }},
      {"name equal to the capacity",  // its NUL would land behind the caller's buffer
       [](Reply& r, Request&) {
         // The request's capacity is 8, so an 8-byte name leaves no room for its NUL.
         r.nameLength = 8;
         std::memcpy(r.name, "NewsNews", 8);
       }},
      {"name over the capacity", [](Reply& r, Request&) { r.nameLength = 1000; }},
      {"negative name length", [](Reply& r, Request&) { r.nameLength = -1; }},
      {"NUL inside the name", [](Reply& r, Request&) { r.name[2] = '\0'; }},
      {"bytes after the name", [](Reply& r, Request&) { r.name[5] = 'x'; }},
      {"bytes at the end", [](Reply& r, Request&) { r.name[kNameCapacity - 1] = 'x'; }},
      {"name written on failure", [](Reply& r, Request&) { r.result = -6; }},
      {"name where the caller passed null",
       [](Reply&, Request& q) { q.present = Place(2) | Place(3); }},
      {"channel where the caller passed null",
       [](Reply&, Request& q) { q.present = Place(1) | Place(2); }},
      {"a value at a place not handed back", [](Reply& r, Request&) { r.values[2] = 5; }},
      {"status power 2",
       [=](Reply& r, Request& q) {
         // Power and lock are refused outside what a status can report; 2 and -1 are the spoilt
         // values here.
         MakeBare(r, q, kGetStatus, powerAndLock);
         r.written = powerAndLock;
         r.values[1] = 2;
       }},
      {"status lock -1",
       [=](Reply& r, Request& q) {
         MakeBare(r, q, kGetStatus, powerAndLock);
         r.written = powerAndLock;
         r.values[2] = -1;
       }},
      // GetCount opens no connection, so it cannot give the connection's -1 or -2.
      {"GetCount -1",
       [](Reply& r, Request& q) {
         MakeBare(r, q, kGetCount, Place(0));
         r.result = -1;
       }},
      {"GetCount -2",
       [](Reply& r, Request& q) {
         MakeBare(r, q, kGetCount, Place(0));
         r.result = -2;
       }},
      {"an output for SetPower",
       [](Reply& r, Request& q) {
         MakeBare(r, q, kSetPower, 0);
         r.written = Place(0);
       }},
  };
  Records good;
  Reply decoded;
  // The unspoilt reply decodes and hands back its four name bytes.
  ASSERT_TRUE(DecodeReply(good.replyBytes, kReplyBytes, good.request, &decoded));
  EXPECT_EQ(std::string(decoded.name, 4), "News");
  // A reply record is accepted only at exactly kReplyBytes.
  EXPECT_FALSE(DecodeReply(good.replyBytes, kReplyBytes - 1, good.request, &decoded));
  EXPECT_FALSE(DecodeReply(good.replyBytes, kReplyBytes + 1, good.request, &decoded));
  unsigned char badMagic[kReplyBytes];
  std::memcpy(badMagic, good.replyBytes, kReplyBytes);
  // Flipping one bit of the magic is enough for refusal.
  badMagic[3] ^= 1;
  EXPECT_FALSE(DecodeReply(badMagic, kReplyBytes, good.request, &decoded));
  for (const Case& c : cases) {
    Reply reply = good.reply;
    Request request = good.request;
    c.spoil(reply, request);
    unsigned char bytes[kReplyBytes];
    EncodeReply(reply, bytes);
    // The 99 mark shows whether a refused reply wrote its result.
    decoded.result = 99;
    EXPECT_FALSE(DecodeReply(bytes, sizeof bytes, request, &decoded)) << c.what;
    EXPECT_EQ(decoded.result, 99) << c.what << ": written although refused";
  }
}

}  // namespace

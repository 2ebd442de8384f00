// The channel between the 64-bit ostrin.dll and its helper ostrin32host.exe: one page of memory
// that only the two of them map (an unnamed section) and two unnamed auto-reset events, one for
// each direction. The library holds them without inheritance and starts the helper inheriting
// nothing; the helper takes its own handles of them from the library's process
// (ostrin32host/Main.cpp says how).
//
// The page begins with the build of each side: the library writes its own before it starts the
// helper, the helper its own once it has mapped the page, and each compares the other's with its
// own before anything else is exchanged (two builds need not agree on anything after those).
//
// Then it holds one request record, one reply record and a sequence count for each. A side that
// posts a record writes it, then its count, then wakes the other side's event only if the other
// side said it is asleep. A side that waits says it is asleep, looks at the count once more and
// only then blocks on its event: it never spins, so that on a machine whose processors are all
// busy it does not take the processor the other side needs (a call then costs two wake-ups by
// the system, a few tens of microseconds). Either the poster sees the asleep flag and wakes the
// event, or the waiter sees the new count on its second look: no wake-up is lost. A stale wake,
// left when the waiter found the count on that second look, only makes the next wait look at the
// count again.
//
// The words of the page are changed and read only through the functions below, on the compiler's
// documented atomic operations: every exchange and compare-exchange is sequentially consistent (a
// full barrier), every load an acquire load, and the second look of a wait sequentially
// consistent as well, so that of "I sleep, then look at the count" and "I post the count, then
// look whether you sleep" at least one side sees the other's write. A count posted after its
// record is complete, and read before the record, so carries the record with it.
//
// Who runs a posted request is settled by one word, `handover`, changed only by compare-and-
// exchange: the helper turns kPosted into kTaken before it starts the call, the library turns
// kPosted into kWithdrawn when the helper has ended without answering. Exactly one of the two
// succeeds, so a request is either taken and run to its end, or withdrawn and never started.
//
// The records are the bridge's (bridge/Bridge.h), copied out of the page before they are decoded.
// The layout is the same for the 32-bit and the 64-bit build.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "../bridge/Bridge.h"

namespace ostrin {
namespace channel {

// This build, as each side writes it at the top of the page: the version and the layout of the
// page after the builds.
constexpr char kBuild[] = "ostrin " OSTRIN_BUILD " channel 3";
constexpr std::size_t kBuildSize = 32;
static_assert(sizeof kBuild <= kBuildSize, "a build fits its place");

struct Page {
  char libraryBuild[kBuildSize];
  char helperBuild[kBuildSize];
  // The requests the library posted, the helper's asleep flag (set by the helper before it sleeps,
  // cleared by the library as it wakes it) and leave (non-zero: the request just posted tells the
  // helper to end).
  alignas(64) LONG requests;
  LONG helperAsleep;
  LONG leave;
  // The replies the helper posted, the library's asleep flag, and the hand-over of the request
  // last posted (Handover). `problem` is not 0 when the helper could not run the
  // request because kivactl.dll cannot be bound (a KivactlProblem, `problemDetail` its detail):
  // the reply record is then not written.
  alignas(64) LONG replies;
  LONG libraryAsleep;
  LONG handover;
  LONG problem;
  LONG problemDetail;
  alignas(64) unsigned char request[bridge::kRequestBytes];
  alignas(64) unsigned char reply[bridge::kReplyBytes];
};
static_assert(sizeof(Page) <= 4096, "the channel is one page");
static_assert(offsetof(Page, helperBuild) == kBuildSize && offsetof(Page, requests) == 64 &&
                  offsetof(Page, replies) == 128 && offsetof(Page, request) == 192 &&
                  offsetof(Page, reply) == 256,
              "the same layout on both machines");

// The atomic operations on a word of the page.
inline LONG Load(const LONG* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline LONG Exchange(LONG* word, LONG value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
inline bool CompareExchange(LONG* word, LONG expected, LONG desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

// Writes this build in `place`; whether `place` holds this build.
inline void WriteBuild(char* place) {
  std::memset(place, 0, kBuildSize);
  std::memcpy(place, kBuild, sizeof kBuild);
}
inline bool SameBuild(const char* place) {
  return std::memcmp(place, kBuild, sizeof kBuild) == 0;
}

enum Handover : LONG { kPosted = 1, kTaken = 2, kWithdrawn = 3 };

// The helper's side of the hand-over: true when it took the request, false when the library
// withdrew it.
inline bool Take(Page* page) {
  return CompareExchange(&page->handover, kPosted, kTaken);
}

// The library's side, once the helper has ended: true when the request was withdrawn unstarted,
// false when the helper had taken it.
inline bool Withdraw(Page* page) {
  return CompareExchange(&page->handover, kPosted, kWithdrawn);
}

// Publishes `sequence` in *count, the record it counts written before, and wakes `event` if the
// other side is asleep on it.
inline void Post(LONG* count, LONG sequence, LONG* asleep, HANDLE event) {
  Exchange(count, sequence);
  if (Exchange(asleep, 0) != 0) SetEvent(event);
}

// kFailed: the wait itself failed (GetLastError() says why right after); the other side may well
// be alive, so nothing may be concluded about it.
enum class Waited { kPosted, kEnded, kFailed };

// Waits until *count reads `sequence` or `other` (the other side's process) ends, however long
// that takes. After kPosted the record behind the count may be read.
inline Waited Await(const LONG* count, LONG sequence, LONG* asleep, HANDLE event, HANDLE other) {
  for (;;) {
    if (Load(count) == sequence) return Waited::kPosted;
    Exchange(asleep, 1);
    if (__atomic_load_n(count, __ATOMIC_SEQ_CST) == sequence) {
      Exchange(asleep, 0);
      return Waited::kPosted;
    }
    HANDLE waits[] = {event, other};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) continue;  // posted, or a stale wake: look again
    if (woken != WAIT_OBJECT_0 + 1) {
      if (woken != WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);  // an abandoned wait
      return Waited::kFailed;
    }
    // The other side ended; it may have posted just before, without waking us.
    return Load(count) == sequence ? Waited::kPosted : Waited::kEnded;
  }
}

}  // namespace channel
}  // namespace ostrin

// The channel between the 64-bit ostrin.dll and its helper ostrin32host.exe: one page of memory
// that only the two of them map (an unnamed section whose handle the helper alone inherits), and
// two unnamed auto-reset events, one for each direction, inherited the same way.
//
// The page holds one request record, one reply record and a sequence count for each. A side that
// posts a record writes it, then its count (an interlocked exchange, so the record is complete
// before the count moves), then wakes the other side's event only if the other side said it is
// asleep. A side that waits says it is asleep (interlocked), looks at the count once more and
// only then blocks on its event: it never spins, so that on a machine whose processors are all
// busy it does not take the processor the other side needs (a call then costs two wake-ups by
// the system, a few tens of microseconds). Either the poster sees the asleep flag and wakes the
// event, or the waiter sees the new count on its second look: no wake-up is lost. A stale wake,
// left when the waiter found the count on that second look, only makes the next wait look at the
// count again.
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

#include <atomic>
#include <cstddef>

#include "../bridge/Bridge.h"

namespace ostrin {
namespace channel {

struct Page {
  // The requests the library posted, the helper's asleep flag (set by the helper before it sleeps,
  // cleared by the library as it wakes it) and leave (non-zero: the request just posted tells the
  // helper to end).
  alignas(64) volatile LONG requests;
  volatile LONG helperAsleep;
  volatile LONG leave;
  // The replies the helper posted, the library's asleep flag, and the hand-over of the request
  // last posted (Handover). `problem` is not 0 when the helper could not run the
  // request because kivactl.dll cannot be bound (a KivactlProblem, `problemDetail` its detail):
  // the reply record is then not written.
  alignas(64) volatile LONG replies;
  volatile LONG libraryAsleep;
  volatile LONG handover;
  volatile LONG problem;
  volatile LONG problemDetail;
  alignas(64) unsigned char request[bridge::kRequestBytes];
  alignas(64) unsigned char reply[bridge::kReplyBytes];
};
static_assert(sizeof(Page) <= 4096, "the channel is one page");
static_assert(offsetof(Page, replies) == 64 && offsetof(Page, request) == 128 &&
                  offsetof(Page, reply) == 192,
              "the same layout on both machines");

enum Handover : LONG { kPosted = 1, kTaken = 2, kWithdrawn = 3 };

// The helper's side of the hand-over: true when it took the request, false when the library
// withdrew it.
inline bool Take(Page* page) {
  return InterlockedCompareExchange(&page->handover, kTaken, kPosted) == kPosted;
}

// The library's side, once the helper has ended: true when the request was withdrawn unstarted,
// false when the helper had taken it.
inline bool Withdraw(Page* page) {
  return InterlockedCompareExchange(&page->handover, kWithdrawn, kPosted) == kPosted;
}

// Publishes `sequence` in *count, the record it counts written before, and wakes `event` if the
// other side is asleep on it.
inline void Post(volatile LONG* count, LONG sequence, volatile LONG* asleep, HANDLE event) {
  InterlockedExchange(count, sequence);
  if (InterlockedExchange(asleep, 0) != 0) SetEvent(event);
}

enum class Waited { kPosted, kEnded };

// Waits until *count reads `sequence` or `other` (the other side's process) ends, however long
// that takes. After kPosted the record behind the count may be read.
inline Waited Await(const volatile LONG* count, LONG sequence, volatile LONG* asleep, HANDLE event,
                    HANDLE other) {
  for (;;) {
    if (*count == sequence) break;
    InterlockedExchange(asleep, 1);
    if (*count == sequence) {
      InterlockedExchange(asleep, 0);
      break;
    }
    HANDLE waits[] = {event, other};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) continue;  // posted, or a stale wake: look again
    if (*count == sequence) break;         // posted just before the end
    return Waited::kEnded;
  }
  std::atomic_thread_fence(std::memory_order_acquire);  // the record after its count
  return Waited::kPosted;
}

}  // namespace channel
}  // namespace ostrin

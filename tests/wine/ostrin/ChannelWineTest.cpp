// The channel's wait (ostrin/win32/Channel.h) on its own, in one process: the other side is played
// by a thread, and "the other side's process" by an event that the thread sets when it "ends".
// The 64-bit library waits this way for its helper's reply, and the helper for the next request.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "../../../ostrin/win32/Channel.h"

namespace {

using ostrin::channel::Await;
using ostrin::channel::Page;
using ostrin::channel::Waited;

struct Sides {
  Sides() {
    posted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Sides() {
    CloseHandle(posted);
    CloseHandle(ended);
  }
  Page page = {};
  HANDLE posted;
  HANDLE ended;
};

// A wait that fails (here on a handle that is no handle) is a failure with the system's error, not
// the other side's end: the library must not withdraw, or run again, a request that a live helper
// may be running.
TEST(Channel, AWaitThatFailsIsNotTheOtherSidesEnd) {
  Sides sides;
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  SetLastError(0);
  EXPECT_EQ(Await(&sides.page.replies, 1, &sides.page.libraryAsleep, closed, sides.ended),
            Waited::kFailed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The other side posted its count and ended before it could wake the waiter (killed between the
// two): the waiter, woken by the end, looks at the count once more and takes the reply.
TEST(Channel, AReplyPostedJustBeforeTheOtherSideEndedIsTaken) {
  Sides sides;
  std::thread other([&] {
    while (ostrin::channel::Load(&sides.page.libraryAsleep) == 0) Sleep(1);
    Sleep(200);  // the waiter is blocked by now, past its second look
    ostrin::channel::Exchange(&sides.page.replies, 1);
    SetEvent(sides.ended);
  });
  const Waited waited =
      Await(&sides.page.replies, 1, &sides.page.libraryAsleep, sides.posted, sides.ended);
  other.join();
  EXPECT_EQ(waited, Waited::kPosted);
}

TEST(Channel, APostWakesTheSleeperAndAnEndWithoutOneIsAnEnd) {
  Sides sides;
  std::thread other([&] {
    while (ostrin::channel::Load(&sides.page.libraryAsleep) == 0) Sleep(1);
    ostrin::channel::Post(&sides.page.replies, 1, &sides.page.libraryAsleep, sides.posted);
  });
  EXPECT_EQ(Await(&sides.page.replies, 1, &sides.page.libraryAsleep, sides.posted, sides.ended),
            Waited::kPosted);
  other.join();
  SetEvent(sides.ended);
  EXPECT_EQ(Await(&sides.page.replies, 2, &sides.page.libraryAsleep, sides.posted, sides.ended),
            Waited::kEnded);
}

}  // namespace

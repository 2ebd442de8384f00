// The stand-in's lock, with the condition a held-up call waits on: the system's slim lock and
// condition variable, which hold no kernel object. The thread library's mutex makes an event the
// first time a thread has to wait for it, and its condition variable a record of each thread that
// first waits on it (a thread handle and an event); a test program's handle counts would see them
// appear at any moment of a run, though they are the stand-in's and not the library's under test.
#pragma once

#include <windows.h>

#include <chrono>

namespace kivasim {

class Lock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

  // With the lock held: waits, the lock let go meanwhile, until `done()` or until `until` has
  // come; says whether `done()`.
  template <typename Done>
  bool WaitUntil(std::chrono::steady_clock::time_point until, Done done) {
    while (!done()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      SleepConditionVariableSRW(&changed_, &lock_, static_cast<DWORD>(left.count()), 0);
    }
    return true;
  }

  // Wakes every call waiting in WaitUntil to look at its condition again.
  void WakeAll() { WakeAllConditionVariable(&changed_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
};

}  // namespace kivasim

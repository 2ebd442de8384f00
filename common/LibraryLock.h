// The library lock, held for the life of the object. Each library has one process-wide lock,
// re-entrant for its holder, that its platform layer takes and releases (a critical section on
// Windows, a recursive mutex on Linux); every entry point holds it for all of its device work.
#pragma once

namespace tuners {

template <void (*Enter)(), void (*Leave)()>
class LibraryLock {
 public:
  LibraryLock() { Enter(); }
  ~LibraryLock() { Leave(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

}  // namespace tuners

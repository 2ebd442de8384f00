// GetTickCount64 for the i686 programs that link the thread runtime (tunerctl.exe): the runtime
// imports it, and Windows XP has none, so a program that imports it does not start there. Linked
// into such a program, this one takes the import's place: the system's 32-bit tick count, carried
// into 64 bits by counting its wraps (every 49.7 days), from the same clock and in the same
// milliseconds, so the runtime's time-outs are as long as before. A wrap is seen as long as the
// count is read at least once in each 49.7 days, which a program's waits do.
#include <windows.h>

#include <cstdint>

namespace {

// The wraps seen so far (high half) and the tick count last read (low half), changed as one.
std::uint64_t g_ticks = 0;

ULONGLONG WINAPI TickCount64() {
  std::uint64_t seen = __atomic_load_n(&g_ticks, __ATOMIC_ACQUIRE);
  for (;;) {
    const std::uint32_t now = GetTickCount();
    std::uint64_t wraps = seen >> 32;
    if (now < static_cast<std::uint32_t>(seen)) ++wraps;
    const std::uint64_t next = (wraps << 32) | now;
    if (__atomic_compare_exchange_n(&g_ticks, &seen, next, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_ACQUIRE)) {
      return next;
    }
  }
}

}  // namespace

// The import's own slot: the runtime calls GetTickCount64 through this pointer, which the linker
// now finds here instead of in the system's import library.
extern "C" ULONGLONG(WINAPI* const kTickCount64Import)() __asm__("__imp__GetTickCount64@0");
extern "C" ULONGLONG(WINAPI* const kTickCount64Import)() = TickCount64;

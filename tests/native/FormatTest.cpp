// The libraries' own formatting (common/Format.h) against the C library's snprintf, on the forms
// the libraries use and the edges of the buffer.
#include "Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Formats with both and expects the same text and the same returned length, for every buffer size
// from 0 to past the whole text.
#define EXPECT_AS_SNPRINTF(...)                                                     \
  do {                                                                              \
    char ours[64], theirs[64];                                                      \
    for (size_t size = 0; size < sizeof ours; ++size) {                             \
      std::memset(ours, '#', sizeof ours);                                          \
      std::memset(theirs, '#', sizeof theirs);                                      \
      const int a = tuners::FormatText(ours, size, __VA_ARGS__);                    \
      const int b = std::snprintf(theirs, size, __VA_ARGS__);                       \
      ASSERT_EQ(a, b) << #__VA_ARGS__ << " size " << size;                          \
      ASSERT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs)) \
          << #__VA_ARGS__ << " size " << size;                                      \
    }                                                                               \
  } while (0)

TEST(Format, WritesWhatSnprintfWrites) {
  EXPECT_AS_SNPRINTF("REMOTE %d\r", 23);
  EXPECT_AS_SNPRINTF("SETPOWER %s", "on\r");
  EXPECT_AS_SNPRINTF("%04d/%02d/%02d %02d:%02d:%02d.%03d %s%s", 2026, 1, 2, 3, 4, 5, 6, "> ",
                     "GETSTAT");
  EXPECT_AS_SNPRINTF("%s%s%s", "SYSTEM\\", "USB\\VID", "\\Device");
  EXPECT_AS_SNPRINTF("%.*s|%.3s|%5s|%-5s|", 2, "abcdef", "xy", "ab", "cd");
  EXPECT_AS_SNPRINTF("%d %d %i %+d % d", 0, INT_MIN, INT_MAX, 5, 7);
  EXPECT_AS_SNPRINTF("%u %lu %llu %zu", 4000000000u, ULONG_MAX, ULLONG_MAX, static_cast<size_t>(9));
  EXPECT_AS_SNPRINTF("%ld %lld %hd %hhd", LONG_MIN, LLONG_MIN, static_cast<short>(-3), 200);
  EXPECT_AS_SNPRINTF("%x %X %08x %o", 0xBEEFu, 0xBEEFu, 0x1Fu, 8u);
  EXPECT_AS_SNPRINTF("%5d|%-5d|%05d|%.3d|%8.3d|%.0d|%c|%3c|", 42, 42, -42, 7, -7, 0, 'x', 'y');
  EXPECT_AS_SNPRINTF("%*d|%-*d|%.*d|100%%", 4, 1, 4, 2, 3, 3);
  EXPECT_AS_SNPRINTF("Port Name:%s\n", "\x83\x5e\x83\x75");
}

}  // namespace

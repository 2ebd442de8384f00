// Code page 932 text as UTF-8, through the C library's iconv: the tuner's programme names, shown
// by tunerctl and the exerciser on Linux.
#ifndef COMMON_LINUX_CP932_TEXT_H
#define COMMON_LINUX_CP932_TEXT_H

#include <cstddef>
#include <string>

namespace cp932 {

// A byte that does not start a valid code page 932 character becomes `replacement` (U+FFFD
// unless the caller names another).
std::string ToUtf8(const std::string& text, const char* replacement = "\xEF\xBF\xBD");

// The same into `buffer` (`size` bytes, at least 1), NUL-terminated; what does not fit is cut
// before the first character that would not fit whole. Returns `buffer`.
const char* ToUtf8(const char* text, char* buffer, std::size_t size, const char* replacement);

}  // namespace cp932

#endif  // COMMON_LINUX_CP932_TEXT_H

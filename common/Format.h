// printf-style formatting into a fixed buffer, for the libraries' commands, transcript and trace
// lines: the C library's snprintf on Windows is the MinGW runtime's own, which brings its
// floating-point code and the heap into every module that calls it. This one formats integers,
// characters and texts only (flags - 0 + and space, width, precision, * for either, the length
// modifiers hh h l ll z j t; conversions d i u x X o c s %), allocates nothing, and behaves as
// snprintf does: it cuts the text to size - 1 bytes, always ends it with a NUL when size > 0, and
// returns the length the whole text has.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace tuners {

int FormatTextV(char* out, std::size_t size, const char* format, std::va_list args);

int FormatText(char* out, std::size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace tuners

#pragma once

namespace varnel {

// Sends "unknown: " followed by the printf-style message to the debugger output. The line is cut
// to 1024 bytes; no line end is added.
void DebugTrace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// From now on DebugTrace writes nothing, in this copy of the code: for tunerctl, which links the
// discovery beside the library whose own call has traced it already.
void SilenceTrace();

}  // namespace varnel

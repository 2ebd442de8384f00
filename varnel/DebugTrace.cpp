/*
 * Formats printf-style trace lines behind a fixed prefix and sends them to the debugger output,
 * unless SilenceTrace has set the file's flag, which every DebugTrace call checks first.
 */
#include "DebugTrace.h"

#include <cstdarg>
#include <cstring>

#include "Platform.h"
#include "Format.h"

namespace varnel {
namespace {

bool g_silenced = false;

}  // namespace

void SilenceTrace(bool silent) {
  g_silenced = silent;
}

void DebugTrace(const char* format, ...) {
  if (g_silenced) return;
  char line[1024];
  static const char kPrefix[] = "unknown: ";
  std::memcpy(line, kPrefix, sizeof kPrefix);
  // The prefix's NUL is not counted, so the message overwrites it: "unknown: " takes 9 bytes,
  // leaving 1015 for the message and its NUL.
  const size_t used = sizeof kPrefix - 1;
  va_list args;
  va_start(args, format);
  tuners::FormatTextV(line + used, sizeof line - used, format, args);  // cuts, always terminates
  va_end(args);
  platform::TraceOutput(line);
}

}  // namespace varnel

/*
 * Formats transcript lines: a level number becomes its prefix, and a time, prefix and text become
 * one line ending in CR LF that always fits kTranscriptLineSize.
 */
#include "Transcript.h"
#include "Format.h"

#include <cstdio>
#include <cstring>

namespace varnel {

const char* LevelPrefix(int level) {
  switch (level) {
    case 1:
      return "ERROR: ";
    case 2:
      return "WARNING: ";
    default:
      return "INFO: ";
  }
}

size_t FormatTranscriptLine(char* line, const TranscriptTime& t, const char* prefix,
                            const char* text) {
  static const char kLineEnd[] = "\r\n";
  const size_t room = kTranscriptLineSize - (sizeof kLineEnd - 1);  // text stops before CR LF
  int used =
      tuners::FormatText(line, room, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s%s", t.year, t.month,
                         t.day, t.hour, t.minute, t.second, t.milliseconds, prefix, text);
  size_t length = used < 0 ? 0 : static_cast<size_t>(used);
  if (length >= room) length = room - 1;  // snprintf cut it there
  // CR LF and the NUL take 3 bytes; length is at most room - 1, which is kTranscriptLineSize - 3,
  // so the line never overflows.
  std::memcpy(line + length, kLineEnd, sizeof kLineEnd);
  // The returned count leaves out the NUL.
  return length + sizeof kLineEnd - 1;
}

}  // namespace varnel

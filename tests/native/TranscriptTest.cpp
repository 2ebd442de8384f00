/*
 * Tests the transcript line formatter, the level prefixes and the port's CRC-32 appender.
 * FormatTranscriptLine writes a timestamp, a level prefix, the text and CR LF into a buffer of
 * kTranscriptLineSize bytes and returns the length without the NUL; text that does not fit is cut
 * so that CR LF and the NUL still end the line inside the buffer. AppendCrc32 hashes the given
 * bytes and writes the four CRC bytes directly behind them.
 */
#include <gtest/gtest.h>

#include <string>

#include "CommPort/CCommPort.h"
#include "CommPort/Transcript.h"
#include "FakeLine.h"

using namespace varnel;  // NOLINT: the library's internals under test

TEST(Transcript, LineFormats) {
  const TranscriptTime t = {2026, 3, 9, 7, 5, 4, 32};
  char line[kTranscriptLineSize];
  // 33 is the 24-character timestamp with its trailing space, the 7 characters of "[Resp]:", and
  // CR LF; the NUL is not counted.
  EXPECT_EQ(FormatTranscriptLine(line, t, "", "[Resp]:"), 33u);
  EXPECT_STREQ(line, "2026/03/09 07:05:04.032 [Resp]:\r\n");
  // A text that is itself a CR is copied as it stands, and the CR LF terminator is still added
  // behind it.
  FormatTranscriptLine(line, t, "", "\r");
  EXPECT_STREQ(line, "2026/03/09 07:05:04.032 \r\r\n");
  FormatTranscriptLine(line, t, LevelPrefix(1), "x");
  EXPECT_STREQ(line, "2026/03/09 07:05:04.032 ERROR: x\r\n");
  EXPECT_STREQ(LevelPrefix(2), "WARNING: ");
  EXPECT_STREQ(LevelPrefix(0), "INFO: ");
  // Level 7, like level 0, gives the INFO prefix.
  EXPECT_STREQ(LevelPrefix(7), "INFO: ");
}

TEST(Transcript, OverlongTextIsCutAndTheLineStillEnds) {
  const TranscriptTime t = {2026, 12, 31, 23, 59, 59, 999};
  char line[kTranscriptLineSize + 8];
  // A guard byte one past the line size shows whether the formatter writes beyond
  // kTranscriptLineSize.
  line[kTranscriptLineSize] = 'Z';
  const std::string text(5000, 'a');
  const size_t length = FormatTranscriptLine(line, t, "WARNING: ", text.c_str());
  // With 5000 characters of text the line takes the whole buffer but for its NUL.
  EXPECT_EQ(length, kTranscriptLineSize - 1);
  EXPECT_EQ(std::string(line + length - 3), "a\r\n");
  EXPECT_EQ(line[kTranscriptLineSize], 'Z');
}

TEST(Transcript, TextThatExactlyFillsTheLineIsKeptWhole) {
  const TranscriptTime t = {2026, 1, 2, 3, 4, 5, 6};
  const std::string stamp = "2026/01/02 03:04:05.006 ";
  // The text that leaves room for CR LF and the NUL only, one character less, one more.
  const size_t fits = kTranscriptLineSize - 1 - stamp.size() - 2;
  for (size_t size : {fits - 1, fits, fits + 1}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'a');
    char line[kTranscriptLineSize];
    const size_t length = FormatTranscriptLine(line, t, "", text.c_str());
    // fits - 1 and fits come out whole; fits + 1 loses its last character.
    EXPECT_EQ(std::string(line, length), stamp + text.substr(0, fits) + "\r\n");
    EXPECT_EQ(line[length], '\0');
  }
}

TEST(Crc32, MpegTwoOverAbcIsStoredBigEndianAfterTheData) {
  FakeLine line;
  CCommPort port;
  // The eighth byte, 0xEE, is a guard: the CRC must take exactly the four bytes behind the three
  // data bytes.
  unsigned char data[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0xEE};
  EXPECT_EQ(port.AppendCrc32(data, 3), 0);
  // The CRC is stored with its most significant byte first.
  EXPECT_EQ(data[3], 0x9B);
  EXPECT_EQ(data[4], 0x73);
  EXPECT_EQ(data[5], 0x44);
  EXPECT_EQ(data[6], 0x8C);
  EXPECT_EQ(data[7], 0xEE);
  unsigned char empty[4] = {};
  // A zero length hashes nothing, so the first and last stored bytes show the initial all-ones
  // value.
  port.AppendCrc32(empty, 0);
  EXPECT_EQ(empty[0], 0xFF);  // nothing hashed: the initial value
  EXPECT_EQ(empty[3], 0xFF);
}

#include <gtest/gtest.h>

#include <cstring>

#include "Cp932Text.h"

namespace {

TEST(Cp932ToUtf8, ConvertsAndReplacesWhatIsNotCodePage932) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"News 7", "News 7"},
      // Second bytes 0x5C are part of their characters, not backslashes.
      {"\x95\x5c\x8f\xb2\x8e\xae\x83\x5c\x83\x93\x83\x4f", "表彰式ソング"},
      {"\xb1\xc6\xd2", "ｱﾆﾒ"},  // half-width katakana
      {"A\x80Z", "A\xEF\xBF\xBDZ"},
      {"ab\x95", "ab\xEF\xBF\xBD"},  // a lead byte at the very end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(cp932::ToUtf8(c.first), c.second);
  }
  EXPECT_EQ(cp932::ToUtf8("A\x80Z\x95", "?"), "A?Z?");  // varnelprobe's choice
}

TEST(Cp932ToUtf8, LongNameCrossesTheConversionBuffer) {
  std::string cp932, utf8;
  for (int i = 0; i < 300; ++i) {
    cp932 += "\x95\x5c";
    utf8 += "表";
  }
  EXPECT_EQ(cp932::ToUtf8(cp932), utf8);
}

// The exerciser's fixed buffer: a name that does not fit is cut before the first character that
// would not fit whole, never inside one.
TEST(Cp932ToUtf8, IntoABufferCutsBetweenCharacters) {
  const struct {
    const char* cp932;
    std::size_t size;
    const char* shown;
  } cases[] = {
      {"\x95\x5c\x8f\xb2", 7, "表彰"},  // exactly fits: two characters of three bytes, the NUL
      {"\x95\x5c\x8f\xb2", 6, "表"},    // the second would be cut after two of its bytes
      {"\x95\x5c\x8f\xb2", 2, ""},
      {"A\x80Z", 3, "A?"},  // the replacement, then a cut between bytes
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(cp932::ToUtf8(c.cp932, buffer, c.size, "?"), buffer);
    EXPECT_STREQ(buffer, c.shown);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the buffer's size
  }
}

}  // namespace

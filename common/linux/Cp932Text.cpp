#include "Cp932Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace cp932 {

std::string ToUtf8(const std::string& text, const char* replacement) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return text;
  std::string utf8;
  std::string in = text;
  char* inNext = &in[0];
  size_t inLeft = in.size();
  char out[256];
  while (inLeft > 0) {
    char* outNext = out;
    size_t outLeft = sizeof out;
    const size_t done = iconv(converter, &inNext, &inLeft, &outNext, &outLeft);
    utf8.append(out, static_cast<size_t>(outNext - out));
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or a lead byte at the very end (EINVAL): replace one byte and go on.
      utf8 += replacement;
      ++inNext;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return utf8;
}

const char* ToUtf8(const char* text, char* buffer, std::size_t size, const char* replacement) {
  const std::string utf8 = ToUtf8(std::string(text), replacement);
  std::size_t length = utf8.size() < size - 1 ? utf8.size() : size - 1;
  // Back to the start of the character that was cut (continuation bytes are 10xxxxxx).
  if (length < utf8.size()) {
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, utf8.data(), length);
  buffer[length] = '\0';
  return buffer;
}

}  // namespace cp932

// varnelprobe on Linux: runs the sequence of Sequence.cpp (five tests against every tuner varnel
// finds, each call printed with its result). No arguments, no input.
//
// The messages are UTF-8, the terminal's encoding; the programme name, which comes back as the
// tuner's code page 932 bytes, is converted to UTF-8 with iconv.
#include <errno.h>
#include <iconv.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "../Sequence.h"

namespace probe {

void Pause(unsigned milliseconds) {
  timespec wait = {static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

const char* ShownName(const char* name, char* buffer, std::size_t size) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return name;
  char* in = const_cast<char*>(name);
  size_t inLeft = std::strlen(name);
  char* out = buffer;
  size_t outLeft = size - 1;  // room for the NUL
  while (inLeft > 0 && iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
    if (errno == E2BIG || outLeft == 0) break;  // the rest does not fit: shown cut
    // A byte that is not code page 932 (or a lead byte at the very end) is shown as "?".
    *out++ = '?';
    --outLeft;
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  *out = '\0';
  iconv_close(converter);
  return buffer;
}

}  // namespace probe

int main() {
  int index = 1;
  probe::RunSequence(&index);
  return 0;
}

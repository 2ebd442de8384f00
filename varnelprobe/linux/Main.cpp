// varnelprobe on Linux: runs the sequence of Sequence.cpp (five tests against every tuner varnel
// finds, each call printed with its result). No arguments, no input.
//
// The messages are UTF-8, the terminal's encoding; the programme name, which comes back as the
// tuner's code page 932 bytes, is converted to UTF-8 as tunerctl converts it
// (common/linux/Cp932Text.h).
#include <errno.h>
#include <time.h>

#include <cstddef>

#include "../Sequence.h"
#include "Cp932Text.h"

namespace probe {

void Pause(unsigned milliseconds) {
  timespec wait = {static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// A byte that is not code page 932 (or a lead byte at the very end) is shown as "?"; a name too
// long for the buffer is shown cut.
const char* ShownName(const char* name, char* buffer, std::size_t size) {
  return cp932::ToUtf8(name, buffer, size, "?");
}

}  // namespace probe

int main() {
  int index = 1;
  probe::RunSequence(&index);
  return 0;
}

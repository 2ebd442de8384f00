// The port list both discovery schemes fill: each name ended by a NUL, then one more NUL, in
// kPortListSize bytes.
#include <cstring>

#include "DebugTrace.h"
#include "PortDiscovery.h"

namespace varnel {

bool AddPortName(char* list, unsigned* end, unsigned* count, const char* name) {
  const size_t length = std::strlen(name);
  // The name, its NUL and the list's closing NUL.
  if (*end + length + 2 > kPortListSize) {
    DebugTrace("Port list full: %s\n", name);
    return false;
  }
  std::memcpy(list + *end, name, length + 1);
  *end += static_cast<unsigned>(length) + 1;
  list[*end] = '\0';
  ++*count;
  return true;
}

char* NthPortInList(unsigned n, char* list) {
  if (list == nullptr) return nullptr;
  const char* const end = list + kPortListSize;
  char* name = list;
  // By position: an empty name is stepped over like any other, so the names after it keep their
  // places. A name must end inside the list.
  for (;;) {
    const void* nul = std::memchr(name, '\0', static_cast<size_t>(end - name));
    if (nul == nullptr) return nullptr;
    if (n <= 1) return name;
    name = static_cast<char*>(const_cast<void*>(nul)) + 1;
    if (name == end) return nullptr;
    --n;
  }
}

}  // namespace varnel

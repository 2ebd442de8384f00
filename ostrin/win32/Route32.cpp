// The 32-bit library: kivactl.dll is bound through the import table and always used in process;
// there is no helper to exchange with. The helper program itself is such a build.
#include "../Route.h"
#include "../bridge/Bridge.h"

namespace ostrin {

bool ThroughHelper() {
  return false;
}

bool ExchangeWithHelper(const bridge::Request&, bridge::Reply*) {
  return false;
}

void ReleaseRoute() {}

}  // namespace ostrin

// The 32-bit ostrin.dll calls kivactl.dll in process: it has no helper that could fail to serve.
#include "win32/Helper.h"

namespace tunerctl {

bool HelperCannotServe(const std::wstring&, std::string*) {
  return false;
}

}  // namespace tunerctl

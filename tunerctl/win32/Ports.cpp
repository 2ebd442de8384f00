// The tuners' ports on Windows: the library's own discovery in the driver's registry entries
// (linked in, so that the order is the library's), and an open of the COM port as the library
// makes it, closed at once.
#include "Ports.h"

#include <windows.h>

#include "CommPort/CCommPort.h"
#include "DebugTrace.h"
#include "Platform.h"
#include "PortDiscovery.h"

namespace tunerctl {
namespace {

// The system's text for `error`, as UTF-8 (the ANSI code page's text would not be).
std::string SystemErrorText(DWORD error) {
  wchar_t text[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' ||
                   text[n - 1] == L'.')) {
    --n;
  }
  std::string reason = "error";
  if (n > 0) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    reason.assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &reason[0], size, nullptr, nullptr);
  }
  return reason + " (error " + std::to_string(error) + ")";
}

}  // namespace

bool ListPorts(std::vector<TunerPort>* ports, std::string* problem) {
  char list[varnel::kPortListSize] = {};
  unsigned count = 0;
  varnel::SilenceTrace(true);  // tunerctl's look at the ports is no call of the library's
  const int found = varnel::platform::FindTunerPorts(&count, list);
  varnel::SilenceTrace(false);
  if (found != 0) {
    *problem = std::string("the serial tuner driver's registry entries (HKEY_LOCAL_MACHINE\\") +
               varnel::platform::kPortListing + ") are missing: is its driver installed?";
    return false;
  }
  for (unsigned n = 1; n <= count; ++n) {
    const char* name = varnel::NthPortInList(n, list);  // a driver may list an empty name
    ports->push_back(TunerPort{name != nullptr ? name : "", ""});
  }
  return true;
}

PortAccess TryPort(const std::string& port) {
  return AccessOf(varnel::TryOpenLine(port.c_str()), port);
}

PortAccess AccessOf(unsigned code, const std::string&) {
  PortAccess access;
  const DWORD error = code;
  if (error == 0) return access;
  access.reason = SystemErrorText(error);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      access.access = Access::kMissing;
      break;
    case ERROR_ACCESS_DENIED:  // how Windows refuses a COM port another program has open
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:  // wine's, for a tty held with TIOCEXCL
      access.access = Access::kBusy;
      break;
    default:
      access.access = Access::kFailed;
  }
  return access;
}

}  // namespace tunerctl

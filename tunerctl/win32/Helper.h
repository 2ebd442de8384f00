// Whether the USB library's helper can serve: only the 64-bit ostrin.dll has one (Helper64.cpp);
// the 32-bit one calls kivactl.dll in process and has nothing to ask (Helper32.cpp).
#ifndef TUNERCTL_WIN32_HELPER_H
#define TUNERCTL_WIN32_HELPER_H

#include <string>

namespace tunerctl {

// True, with `*problem` saying why, when ostrin.dll in `folder` (with its final backslash)
// cannot serve a call through its helper.
bool HelperCannotServe(const std::wstring& folder, std::string* problem);

}  // namespace tunerctl

#endif  // TUNERCTL_WIN32_HELPER_H

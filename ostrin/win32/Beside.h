// Small Windows helpers of the 64-bit library's two ways to kivactl.
#pragma once

#include <string>

namespace ostrin {

// The full path of `file` in the folder of this ostrin.dll.
std::wstring BesideThisLibrary(const wchar_t* file);

// One debugger-output line: "unknown: " and the text, as the libraries' other traces.
void TraceLine(const char* text);

}  // namespace ostrin

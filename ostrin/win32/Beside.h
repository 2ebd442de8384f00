// Small Windows helpers of the 64-bit library and its helper program.
#pragma once

#include <string>

namespace ostrin {

// The full path of `file` in the folder of the module this code is linked into: ostrin.dll, or
// ostrin32host.exe in the helper.
std::wstring BesideThisLibrary(const wchar_t* file);

// One debugger-output line: "unknown: " and the text, as the libraries' other traces.
void TraceLine(const char* text);

}  // namespace ostrin

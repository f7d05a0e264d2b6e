// UTF-8 (the program's text in memory) to and from the UTF-16 of the wide Win32 calls, and
// the system's message for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ctl {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The system's text for a GetLastError()/WSAGetLastError() code, without the line end.
std::string WinErrorText(DWORD code);

}  // namespace ctl

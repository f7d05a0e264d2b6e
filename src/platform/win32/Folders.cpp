// Folders on Windows: the shell's per-user roaming application-data folder, the module's
// own path and the system's temporary folder.
#include "platform/Folders.h"

#include <shlobj.h>

#include <cstdlib>

#include "platform/Files.h"
#include "platform/win32/WinText.h"

namespace ctl {
namespace {

std::string Env(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  // An unset variable gives empty text, which the callers treat as absent.
  return v ? Narrow(v) : std::string();
}

std::string ExePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A return equal to the buffer size means the name was cut off, so the buffer doubles and the
    // call repeats. A return of 0 means failure.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

// Sources are tried in order: CTL_APPDATA, the shell's roaming folder (created if absent),
// APPDATA, then the temporary folder. The result always ends in a separator.
std::string AppDataDir() {
  std::string d = Env(L"CTL_APPDATA");  // tests point it into their own folder
  if (d.empty()) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                   SHGFP_TYPE_CURRENT, path)))
      d = Narrow(path);
  }
  if (d.empty()) d = Env(L"APPDATA");
  if (d.empty()) d = TempDir();
  return IncludeTrailingSeparator(d);
}

std::string ProgramDir() {
  std::string exe = ExePath();
  return exe.empty() ? std::string(".\\") : IncludeTrailingSeparator(ExtractFileDir(exe));
}

std::string ProgramFileName() {
  std::string exe = ExePath();
  return exe.empty() ? std::string() : ExtractFileName(exe);
}

std::string TempDir() {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, path);
  return IncludeTrailingSeparator(n ? Narrow(std::wstring_view(path, n)) : std::string("C:\\"));
}

}  // namespace ctl

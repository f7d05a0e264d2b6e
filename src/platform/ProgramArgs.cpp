#include "platform/ProgramArgs.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/WinText.h"
#endif

namespace ctl {

ProgramArgs::ProgramArgs(int argc, char** argv) {
#ifdef _WIN32
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) strings_.push_back(Narrow(wide[i]));
    LocalFree(wide);
  }
  // The wide line is the one the program was started with; should it disagree in count with
  // what the runtime made of it, argv is kept.
  if (static_cast<int>(strings_.size()) != argc) strings_.clear();
#endif
  if (strings_.empty())
    for (int i = 0; i < argc; ++i) strings_.emplace_back(argv[i] ? argv[i] : "");
  for (auto& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

}  // namespace ctl

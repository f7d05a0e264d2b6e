// On Windows: the system's profile functions and our INI layer read the same files alike.
// Every shared fixture is written to disk and read both ways.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "IniFixtures.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/win32/WinText.h"

namespace ctl {
namespace {

constexpr const char* kAbsent = "<absent>";

std::string ProfileRead(const std::string& path, const std::string& section,
                        const std::string& key) {
  std::wstring buf(4096, L'\0');
  DWORD n = GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(),
                                     Widen(kAbsent).c_str(), buf.data(),
                                     static_cast<DWORD>(buf.size()), Widen(path).c_str());
  return Narrow(std::wstring_view(buf.data(), n));
}

// Wine's profile functions (the CI runs these tests under Wine) read three fixtures unlike
// Windows does; there only our reading is checked against the recorded Windows result.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
bool WineReadsUnlikeWindows(const std::string& what) {
  return what == "blanks before NUL are trimmed" || what == "comment line" ||
         what == "UTF-8 mark, Cyrillic names in other case";
}

// The fixtures without a byte-order mark are Windows-1251: run with the Russian code page
// (under Wine: LANG=ru_RU.UTF-8).
TEST(IniProfileApi, SystemAndIniLayerReadTheFixturesAlike) {
  if (GetACP() != 1251) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1251";
  std::string dir = TempDir() + "ctl-ini-profile-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(ForceDirectories(dir));
  int i = 0;
  for (const test::TIniFixture& c : test::IniFixtures()) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "\\f" + std::to_string(i++) + ".ini";
    ASSERT_TRUE(WriteFileAtomic(path, c.bytes));
    std::string system = ProfileRead(path, c.section, c.key);
    std::string ours = IniFile(path).ReadString(c.section, c.key, kAbsent);
    const std::string expected = c.value ? *c.value : std::string(kAbsent);
    EXPECT_EQ(ours, expected);
    if (UnderWine() && WineReadsUnlikeWindows(c.what)) continue;
    EXPECT_EQ(ours, system);
    DeleteFileW(Widen(path).c_str());
  }
  RemoveDirectoryW(Widen(dir).c_str());
}

}  // namespace
}  // namespace ctl
#endif  // _WIN32

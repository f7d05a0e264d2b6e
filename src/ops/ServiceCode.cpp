/*
 * Reads and writes the four-byte service code in the program settings INI. ReadServiceCode accepts
 * either the protected form or a plain value, unprotects it when needed and parses eight hex
 * digits, while WriteServiceCode always stores the protected form. Plain copies of the code are
 * overwritten with zeros once used, and no warning quotes the value.
 */
#include "ops/ServiceCode.h"

#include <cctype>

#include "platform/DataProtection.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl {

namespace {
constexpr const char* kSection = "Parametrs";
}

std::string DefaultProgramSettingsFile() { return AppDataDir() + "Tesmar/ctlconf.ini"; }

std::optional<ServiceCodeBytes> ParseServiceCode(const std::string& text) {
  std::string t = Trim(text);
  // e.g. "0A1B2C3D" gives the bytes 0A, 1B, 2C, 3D in that order.
  if (t.size() != 8) return std::nullopt;
  ServiceCodeBytes b{};
  // All eight digits are checked before any stoi call, so the conversions below cannot fail.
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  for (size_t i = 0; i < 4; ++i)
    b[i] = static_cast<uint8_t>(std::stoi(t.substr(2 * i, 2), nullptr, 16));
  return b;
}

std::optional<ServiceCodeBytes> ReadServiceCode(const IniFile& ini, std::string* warning) {
  std::string stored = Trim(ini.ReadString(kSection, kServiceCodeKey, ""));
  if (stored.empty()) return std::nullopt;
  std::string plain;
  // A value not in the protected form is taken as typed, which lets a hand-entered plain code
  // work.
  if (IsProtectedForm(stored)) {
    std::string err;
    if (!UnprotectText(stored, plain, &err)) {
      if (warning) *warning = "Сервисный код не прочитан: " + err;
      return std::nullopt;
    }
  } else {
    plain = stored;
  }
  auto code = ParseServiceCode(plain);
  // The plain text is zeroed whether or not it parsed.
  std::fill(plain.begin(), plain.end(), '\0');
  if (!code && warning) *warning = "Сервисный код в настройках программы задан неверно";
  return code;
}

std::optional<ServiceCodeBytes> LoadServiceCode(const std::string& settingsFile,
                                                std::string* warning) {
  IniFile ini(settingsFile);
  return ReadServiceCode(ini, warning);
}

bool WriteServiceCode(IniFile& ini, const ServiceCodeBytes& code, std::string* error) {
  std::string plain;
  for (uint8_t b : code) plain += IntToHex(b, 2);
  std::string prot = ProtectText(plain, error);
  std::fill(plain.begin(), plain.end(), '\0');
  // An empty protected form counts as a failure, and the INI is left as it was.
  if (prot.empty()) return false;
  ini.WriteString(kSection, kServiceCodeKey, prot);
  return true;
}

}  // namespace ctl

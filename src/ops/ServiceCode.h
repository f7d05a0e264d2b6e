// The service code that level 0x30 of a controller asks for: a setting of the program
// settings file (section Parametrs, key ServiceCode), kept in the per-user protected form
// like the SIM card's PIN. A plain 8-digit value put there by hand is accepted and
// replaced by the protected form the next time the settings are stored. The code is never
// logged or shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/IniFile.h"

namespace ctl {

using ServiceCodeBytes = std::array<uint8_t, 4>;

inline constexpr const char* kServiceCodeKey = "ServiceCode";

// The program settings file of the configurator in the per-user folder.
std::string DefaultProgramSettingsFile();

// The 4 bytes of 8 hexadecimal digits, in the order written.
std::optional<ServiceCodeBytes> ParseServiceCode(const std::string& text);

// The setting; nullopt when absent. A value that cannot be opened or parsed gives nullopt
// and a warning (which never contains the value).
std::optional<ServiceCodeBytes> ReadServiceCode(const IniFile& ini, std::string* warning = nullptr);
std::optional<ServiceCodeBytes> LoadServiceCode(const std::string& settingsFile,
                                                std::string* warning = nullptr);
// Writes the protected form into the INI (not yet to disk). False with *error when the
// value could not be protected; the INI is then unchanged.
bool WriteServiceCode(IniFile& ini, const ServiceCodeBytes& code, std::string* error = nullptr);

}  // namespace ctl

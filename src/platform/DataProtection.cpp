#include "platform/DataProtection.h"

namespace ctl {
std::string ProtectText(std::string_view, std::string* err) { return {}; }
bool UnprotectText(std::string_view, std::string&, std::string*) { return false; }
bool IsProtectedForm(std::string_view text) { return text.substr(0, 3) == kProtectedPrefix; }
std::string DataProtectionKeyPath() { return {}; }
}  // namespace ctl

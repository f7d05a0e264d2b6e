// Per-user protection of small secrets kept in settings files (the SIM card's PIN code):
// libsodium secretbox under a key that only this user can read. The key lives in
// AppDataDir() + "Tesmar/protect.key" (32 random bytes, mode 0600, made on first use); a
// key file of the wrong size or readable by others is refused, never repaired silently.
//
// The protected form is INI-safe text: "P1:" + base64(nonce + ciphertext).
#pragma once

#include <string>
#include <string_view>

namespace ctl {

inline constexpr const char* kProtectedPrefix = "P1:";

// The protected form of plain; "" with *err on failure (no key, cannot make one).
std::string ProtectText(std::string_view plain, std::string* err = nullptr);
// Opens a protected form; false with *err when it is not one, was made under another key
// or was altered.
bool UnprotectText(std::string_view prot, std::string& plain, std::string* err = nullptr);
// True when the text carries the protected form's prefix.
bool IsProtectedForm(std::string_view text);
// The key file of the current user.
std::string DataProtectionKeyPath();

}  // namespace ctl

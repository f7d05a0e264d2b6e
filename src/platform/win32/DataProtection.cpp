// Per-user protection of the SIM card's PIN on Windows: the system's data protection
// (CryptProtectData) under the current user's logon credentials; no key file of ours.
// The protected form is the same INI-safe text as elsewhere: "P1:" + base64(blob).
#include "platform/DataProtection.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "platform/win32/WinText.h"

namespace ctl {
namespace {

void SetErr(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

// Tells this program's blobs from other programs' protected data of the same user.
const wchar_t kDescription[] = L"ctlconf PIN";
const char kEntropy[] = "Tesmar ctlconf link PIN";

// The same extra bytes go into both CryptProtectData and CryptUnprotectData, and blobs made with
// other entropy fail to unprotect. The count leaves out the terminating NUL.
DATA_BLOB Entropy() {
  DATA_BLOB e;
  e.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
  e.cbData = sizeof kEntropy - 1;
  return e;
}

}  // namespace

std::string DataProtectionKeyPath() {
  return {};  // the system keeps the user's key
}

bool IsProtectedForm(std::string_view text) {
  // substr clamps to the text's length, so text shorter than the prefix simply compares unequal.
  return text.substr(0, std::strlen(kProtectedPrefix)) == kProtectedPrefix;
}

std::string ProtectText(std::string_view plain, std::string* err) {
  DATA_BLOB in;
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()));
  in.cbData = static_cast<DWORD>(plain.size());
  DATA_BLOB entropy = Entropy();
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
  if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    SetErr(err, "Не удалось защитить текст: " + WinErrorText(GetLastError()));
    return {};
  }
  DWORD len = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  std::string b64;
  // The first call asks for the length, which includes a terminating NUL, and the second fills the
  // buffer. The resize then drops the NUL. Any failure leaves b64 empty, which is reported below.
  if (CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &len) && len > 0) {
    b64.assign(len, '\0');
    if (!CryptBinaryToStringA(out.pbData, out.cbData, flags, b64.data(), &len)) b64.clear();
    b64.resize(std::strlen(b64.c_str()));
  }
  // The system allocated this blob, so it is wiped and released with LocalFree before either
  // return.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (b64.empty()) {
    SetErr(err, "Не удалось защитить текст");
    return {};
  }
  return kProtectedPrefix + b64;
}

bool UnprotectText(std::string_view prot, std::string& plain, std::string* err) {
  // Cleared first, so plain is empty on every failure path.
  plain.clear();
  if (!IsProtectedForm(prot)) {
    SetErr(err, "Текст не в защищённой форме");
    return false;
  }
  std::string b64(prot.substr(std::strlen(kProtectedPrefix)));
  DWORD len = 0;
  std::string blob;
  // The same two-call pattern is used: a size query, then the decode. An empty or undecodable body
  // leaves blob empty and is reported as damaged.
  if (!b64.empty() &&
      CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64,
                           nullptr, &len, nullptr, nullptr) &&
      len > 0) {
    blob.assign(len, '\0');
    if (!CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(blob.data()), &len, nullptr, nullptr))
      blob.clear();
    else
      blob.resize(len);
  }
  if (blob.empty()) {
    SetErr(err, "Защищённый текст повреждён");
    return false;
  }
  DATA_BLOB in;
  in.pbData = reinterpret_cast<BYTE*>(blob.data());
  in.cbData = static_cast<DWORD>(blob.size());
  DATA_BLOB entropy = Entropy();
  DATA_BLOB out{};
  // This fails for a blob made by another user, made with other entropy, or damaged.
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    SetErr(err, "Защищённый текст повреждён или сохранён другим пользователем");
    return false;
  }
  plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The decrypted copy in the system's buffer is wiped before release, so only plain keeps the
  // text.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

}  // namespace ctl

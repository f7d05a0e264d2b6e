/*
 * Lists serial ports from the registry and finds each port's friendly name in the device tree
 * under HKLM. ListRegistrySerialPorts walks the SERIALCOMM values, whose data are port names, and
 * asks FindPortFriendlyName about each one. FindPortFriendlyName descends through subkeys depth
 * first until it reaches a device whose Device Parameters hold a matching PortName. Key closes
 * every opened key when it leaves scope.
 */
#include "platform/win32/RegistryPorts.h"

#include <windows.h>

#include "platform/win32/WinText.h"

namespace ctl {
namespace {

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  bool Open(HKEY root, const std::wstring& path) {
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS;
  }
};

// A REG_SZ value as wide text; false when missing or of another type.
bool ReadString(HKEY key, const wchar_t* name, std::wstring& out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // size is in bytes from the first query. One more character leaves room for a terminator the
  // stored data may lack, and trailing NULs are stripped after the second query.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  buf.resize(size / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  out = buf;
  return true;
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  // Registry key names fit in 256 characters. A subkey that fails to enumerate is skipped.
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    names.emplace_back(name, len);
  }
  return names;
}

}  // namespace

std::string FindPortFriendlyName(const std::wstring& keyPath, const std::wstring& portName) {
  Key k;
  if (!k.Open(HKEY_LOCAL_MACHINE, keyPath)) return {};
  for (const std::wstring& s : SubkeyNames(k.h)) {
    std::wstring sub = keyPath + s + L"\\";
    Key params;
    // A subkey with Device Parameters is treated as a device. A matching PortName returns its
    // FriendlyName, possibly empty, and a mismatch moves on without descending.
    if (params.Open(HKEY_LOCAL_MACHINE, sub + L"Device Parameters")) {
      std::wstring port;
      if (ReadString(params.h, L"PortName", port) && port == portName) {
        Key dev;
        std::wstring friendly;
        if (dev.Open(HKEY_LOCAL_MACHINE, sub)) ReadString(dev.h, L"FriendlyName", friendly);
        return Narrow(friendly);
      }
      continue;
    }
    Key child;
    // Other subkeys are searched only when they have children of their own.
    if (child.Open(HKEY_LOCAL_MACHINE, sub) && !SubkeyNames(child.h).empty()) {
      std::string found = FindPortFriendlyName(sub, portName);
      if (!found.empty()) return found;
    }
  }
  return {};
}

void ListRegistrySerialPorts(std::vector<std::string>& names,
                             std::vector<std::string>& friendlyNames) {
  names.clear();
  friendlyNames.clear();
  Key k;
  if (!k.Open(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM")) return;
  wchar_t valueName[16384];
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = 16384, type = 0, size = 0;
    LONG rc = RegEnumValueW(k.h, i, valueName, &nameLen, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    std::wstring port;
    if (!ReadString(k.h, std::wstring(valueName, nameLen).c_str(), port)) continue;
    names.push_back(Narrow(port));
    // An empty friendly name is still pushed, so the two lists stay parallel.
    friendlyNames.push_back(FindPortFriendlyName(L"System\\CurrentControlSet\\Enum\\", port));
  }
}

}  // namespace ctl

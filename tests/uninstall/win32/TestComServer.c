/* A COM-style server for the uninstall check under Wine: registering it writes
   HKCU\Software\CtlTest\ComServer, unregistering it removes that key, so that the
   registry shows afterwards whether regsvr32 really ran the server's own code. */
#include <windows.h>

#define CTL_TEST_KEY L"Software\\CtlTest\\ComServer"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) {
  HKEY key;
  DWORD one = 1;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, CTL_TEST_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                      NULL) != ERROR_SUCCESS)
    return E_FAIL;
  LONG rc = RegSetValueExW(key, L"Registered", 0, REG_DWORD, (const BYTE*)&one, sizeof one);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

__declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void) {
  LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, CTL_TEST_KEY);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}

/*
 * Carries out the removal engine's system requests on Windows through the Win32 and shell API.
 * Each UTF-8 path or name is widened to UTF-16 before a call, and each result is narrowed back.
 * Registry calls open keys through the Key holder, which takes the root and the 32- or 64-bit view
 * from the TRegKey and closes the handle when it leaves scope. The registration tools, the command
 * interpreter and the deletion script are all started through StartProgram, whose waits call the
 * caller's pump about every 100 ms. The redirection state is kept in the object between
 * DisableFsRedirection and RestoreFsRedirection, which are called as a pair.
 */
#include "uninstall/win32/WinSystem.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

// The interface's names, not the A/W macros of the Windows headers.
#undef DeleteFile
#undef CopyFile
#undef RemoveDirectory
#undef RegDeleteValue
#undef RegDeleteKey

#include <algorithm>

#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/win32/WinText.h"

namespace ctl::uninstall {
namespace {

int ShowCmd(TWindowState s) {
  switch (s) {
    case TWindowState::Maximized: return SW_SHOWMAXIMIZED;
    // Minimized starts the window without activating it, so it does not take the focus from the
    // uninstaller.
    case TWindowState::Minimized: return SW_SHOWMINNOACTIVE;
    case TWindowState::Hidden: return SW_HIDE;
    default: return SW_SHOWNORMAL;
  }
}

HKEY Root(TRegRoot r) {
  switch (r) {
    case TRegRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case TRegRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case TRegRoot::Users: return HKEY_USERS;
    // Any other root, including the current user, maps to HKEY_CURRENT_USER.
    default: return HKEY_CURRENT_USER;
  }
}

REGSAM View(const TRegKey& k) {
  // Every view other than View64 opens the 32-bit view, so a key is never read through the
  // caller's own default view.
  return k.view == TRegView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Owns one open registry handle and closes it on scope exit, so the early returns of the registry
// methods leave no handle open.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  bool Open(const TRegKey& k, REGSAM access) {
    return RegOpenKeyExW(Root(k.root), Widen(k.path).c_str(), 0, access | View(k), &h) ==
           ERROR_SUCCESS;
  }
};

// Waits for a process, letting the window run about every 100 ms.
int WaitFor(HANDLE process, const std::function<void()>& pump) {
  // The 100 ms timeout is what lets the pump run while a long tool such as regsvr32 is still
  // working.
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT)
    if (pump) pump();
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

std::string QuoteArg(const std::string& s) {
  return "\"" + s + "\"";
}

// Copies every value and subkey of src into dst.
bool CopyTree(HKEY src, HKEY dst) {
  return RegCopyTreeW(src, nullptr, dst) == ERROR_SUCCESS;
}

}  // namespace

// Counts a link to a folder (a reparse point) as a file, matching DeleteFile, which removes such a
// link without touching its target.
bool TWinSystem::FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES &&
         (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT));
}

bool TWinSystem::DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  // Only real folders count: a link to a folder is left to FileExists, so a tree walk cannot
  // descend through it.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool TWinSystem::DeleteFile(const std::string& path) {
  std::wstring w = Widen(path);
  DWORD a = GetFileAttributesW(w.c_str());
  // The attributes decide the call because a folder link is removed with RemoveDirectoryW, and
  // DeleteFileW would fail on it.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveDirectoryW(w.c_str()) != 0;  // a link to a folder: the link only
  return DeleteFileW(w.c_str()) != 0;
}

bool TWinSystem::IsReadOnly(const std::string& path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool TWinSystem::MakeWritable(const std::string& path) {
  std::wstring w = Widen(path);
  DWORD a = GetFileAttributesW(w.c_str());
  // Clears only the read-only bit and keeps the other attributes. It is false when the file cannot
  // be found.
  return a != INVALID_FILE_ATTRIBUTES && SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
}

bool TWinSystem::CopyFile(const std::string& from, const std::string& to) {
  // FALSE as the last argument lets the copy overwrite an existing target.
  return CopyFileW(Widen(from).c_str(), Widen(to).c_str(), FALSE) != 0;
}

bool TWinSystem::RemoveDirectory(const std::string& path) {
  return RemoveDirectoryW(Widen(path).c_str()) != 0;
}

bool TWinSystem::IsDirectoryEmpty(const std::string& path) {
  // The existence check is needed because ListDirectory also returns an empty list for a folder it
  // cannot open.
  return ListDirectory(path).empty() && DirectoryExists(path);
}

std::vector<TDirEntry> TWinSystem::ListDirectory(const std::string& path) {
  std::vector<TDirEntry> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Widen(IncludeTrailingSeparator(path) + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring n = fd.cFileName;
    // The "." and ".." entries are skipped so that a caller walking the result never steps into
    // the same folder or its parent.
    if (n == L"." || n == L"..") continue;
    // Reparse points are tested first, so a linked folder is reported as Link and not Directory.
    // Callers can then remove the link without following it.
    TEntryKind kind = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TEntryKind::Link
                      : (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? TEntryKind::Directory
                                                                           : TEntryKind::File;
    out.push_back({Narrow(n), kind});
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

bool TWinSystem::IsProtectedFolder(const std::string& path) {
  std::string p = Trim(path);
  // Absolute only: "X:\..." or "\\server\share\...".
  bool absolute = (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
                  p.rfind("\\\\", 0) == 0;
  // A relative path is always treated as protected, so only a fully rooted folder can ever be
  // deleted.
  if (!absolute) return true;
  std::string real = ResolvePath(p);
  if (real.empty()) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(Widen(p).c_str(), MAX_PATH * 4, full, nullptr);
    // When the path cannot be resolved, the full path form is used instead, so "." and ".."
    // segments still compare correctly.
    real = n ? Narrow(std::wstring_view(full, n)) : p;
  }
  std::string r = UpperUtf8(ExcludeTrailingSeparator(real));
  std::replace(r.begin(), r.end(), '/', '\\');
  // After the trailing separator is removed, "C:\" becomes "C:" (size 2), so any drive root is
  // refused here.
  if (r.size() <= 3) return true;  // a drive root
  auto within = [&](const std::string& folder, bool orInside) {
    std::string f = UpperUtf8(ExcludeTrailingSeparator(folder));
    std::replace(f.begin(), f.end(), '/', '\\');
    if (f.empty()) return false;
    if (r == f) return true;
    // The folder holding it (a parent of a protected folder).
    if (f.size() > r.size() && f.compare(0, r.size(), r) == 0 && f[r.size()] == '\\') return true;
    // orInside also refuses direct children. With f = "C:\PROGRAM FILES", "C:\PROGRAM FILES\APP"
    // is refused because no further '\' follows, but "C:\PROGRAM FILES\APP\SUB" is allowed.
    if (orInside && r.size() > f.size() && r.compare(0, f.size(), f) == 0 && r[f.size()] == '\\' &&
        r.find('\\', f.size() + 1) == std::string::npos)
      return true;  // directly inside it
    return false;
  };
  wchar_t buf[MAX_PATH];
  std::vector<std::string> system;
  // A folder that the shell cannot report for this account is simply left out of the list.
  for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
                    CSIDL_COMMON_APPDATA, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PROGRAMS,
                    CSIDL_COMMON_PROGRAMS, CSIDL_FONTS, CSIDL_PERSONAL})
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf)))
      system.push_back(Narrow(buf));
  for (const std::string& f : system)
    if (within(f, true)) return true;
  // For the home folder, only the folder itself and the folders above it are protected. Folders
  // inside it may still be deleted.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, buf)) &&
      within(Narrow(buf), false))
    return true;
  return false;
}

std::string TWinSystem::ResolvePath(const std::string& path) {
  return RealPath(path);
}

bool TWinSystem::ReadFile(const std::string& path, std::string& bytes) {
  // Reads at most 64 MiB (64 << 20 bytes).
  return ReadFileBytes(path, bytes, nullptr, 64ull << 20);
}

bool TWinSystem::WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  // Every line, the last one included, ends with CRLF, which batch files expect.
  for (const std::string& l : lines) text += l + "\r\n";
  return WriteFileAtomic(path, text, nullptr);
}

bool TWinSystem::DeleteIniValue(const std::string& file, const std::string& section,
                                const std::string& key) {
  std::wstring f = Widen(file), s = Widen(section), k = Widen(key);
  if (GetFileAttributesW(f.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  wchar_t probe[4];
  // The probe reads the key with a default value of its own. If the result equals that default,
  // the key is treated as absent, and false is returned without writing anything.
  const wchar_t* missing = L"\x01\x02";
  GetPrivateProfileStringW(s.c_str(), k.c_str(), missing, probe, 4, f.c_str());
  if (std::wstring(probe) == missing) return false;
  // A null value makes WritePrivateProfileStringW delete the key.
  return WritePrivateProfileStringW(s.c_str(), k.c_str(), nullptr, f.c_str()) != 0;
}

std::vector<TProcess> TWinSystem::Processes() {
  std::vector<TProcess> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  DWORD self = GetCurrentProcessId();
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    // The uninstaller itself and the idle process (id 0) are never listed, so they are never
    // terminated.
    if (pe.th32ProcessID == self || pe.th32ProcessID == 0) continue;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
    // Processes that cannot be opened, for example those of other users without rights, are left
    // out of the list.
    if (!h) continue;
    wchar_t exe[MAX_PATH * 4];
    DWORD n = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(h, 0, exe, &n)) {
      // Paths are resolved the same way as the product folder, so both sides of a comparison have
      // the same form. The raw path is used when resolving fails.
      std::string real = RealPath(Narrow(std::wstring_view(exe, n)));
      out.push_back({static_cast<int>(pe.th32ProcessID),
                     real.empty() ? Narrow(std::wstring_view(exe, n)) : real});
    }
    CloseHandle(h);
  }
  CloseHandle(snap);
  return out;
}

void TWinSystem::Terminate(const std::vector<TProcess>& processes) {
  std::vector<HANDLE> waiting;
  for (const TProcess& p : processes) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                           FALSE, static_cast<DWORD>(p.pid));
    if (!h) continue;
    // The number may have been reused: only the listed program is ended.
    wchar_t exe[MAX_PATH * 4];
    DWORD n = MAX_PATH * 4;
    std::string now = QueryFullProcessImageNameW(h, 0, exe, &n)
                          ? RealPath(Narrow(std::wstring_view(exe, n)))
                          : std::string();
    // The exit code 4 is the code the ended process reports. Handles are kept only for processes
    // that were actually terminated.
    if (!now.empty() && SameText(now, p.exe) && TerminateProcess(h, 4)) {
      waiting.push_back(h);
    } else {
      CloseHandle(h);
    }
  }
  for (HANDLE h : waiting) {
    // Waits up to 2 s for each process, so that its files are released before they are deleted.
    WaitForSingleObject(h, 2000);
    CloseHandle(h);
  }
}

TStartResult TWinSystem::StartProgram(const TStartRequest& request,
                                      const std::function<void()>& pump) {
  TStartResult result;
  std::wstring file = Widen(request.file), params = Widen(request.parameters),
               dir = Widen(request.workDir);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // NOCLOSEPROCESS returns the process handle that the wait needs. NO_UI suppresses the shell's
  // error dialogs, and NOASYNC makes the launch finish before the call returns.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  // The "runas" verb asks for elevation.
  sei.lpVerb = request.elevate ? L"runas" : L"open";
  sei.lpFile = file.c_str();
  sei.lpParameters = params.empty() ? nullptr : params.c_str();
  sei.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  sei.nShow = ShowCmd(request.show);
  if (!ShellExecuteExW(&sei)) return result;
  result.started = true;
  // The shell may start nothing new, for example when a document goes to a program that is already
  // running. The result then says started, but exitCode is left unset.
  if (sei.hProcess) {
    if (request.wait) result.exitCode = WaitFor(sei.hProcess, pump);
    // The handle is closed in both cases, whether or not the process was waited for.
    CloseHandle(sei.hProcess);
  }
  return result;
}

bool TWinSystem::OpenDefault(const std::string& target, TWindowState show) {
  std::wstring t = Widen(target);
  return reinterpret_cast<INT_PTR>(
             ShellExecuteW(nullptr, L"open", t.c_str(), nullptr, nullptr, ShowCmd(show))) > 32;
}

TStartResult TWinSystem::RunCommandInterpreter(const std::string& command,
                                               const std::function<void()>& pump) {
  std::string comspec = SystemDir() + "\\cmd.exe";
  // COMSPEC, when it is set, overrides the system folder's cmd.exe.
  if (const wchar_t* c = _wgetenv(L"COMSPEC")) comspec = Narrow(c);
  TStartRequest r;
  r.file = comspec;
  // The command is passed after /C exactly as given, so it must carry its own quoting.
  r.parameters = "/C " + command;
  r.wait = true;
  return StartProgram(r, pump);
}

bool TWinSystem::IsAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                0, 0, 0, 0, 0, &admins))
    return false;
  BOOL member = FALSE;
  // CheckTokenMembership checks the current token. Under a filtered (non-elevated) token the
  // administrators group is deny-only, so member stays FALSE.
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

std::string TWinSystem::TempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // If the temporary path cannot be read, the fallback is the drive root C:\.
  return ExcludeTrailingSeparator(n ? Narrow(std::wstring_view(buf, n)) : std::string("C:\\"));
}

std::string TWinSystem::SystemDir() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return n ? Narrow(std::wstring_view(buf, n)) : std::string("C:\\Windows\\System32");
}

void TWinSystem::Sleep(int ms) {
  ::Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms));
}

bool TWinSystem::RegKeyExists(const TRegKey& key) {
  Key k;
  return k.Open(key, KEY_READ);
}

bool TWinSystem::RegValueExists(const TRegKey& key, const std::string& name) {
  Key k;
  return k.Open(key, KEY_READ) &&
         RegQueryValueExW(k.h, Widen(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS;
}

bool TWinSystem::RegReadString(const TRegKey& key, const std::string& name, std::string& value) {
  Key k;
  if (!k.Open(key, KEY_READ)) return false;
  std::wstring n = Widen(name);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(k.h, n.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // size is in bytes. The buffer gets one more character so that a value stored without a
  // terminating NUL still ends in one.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(k.h, n.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                       &size) != ERROR_SUCCESS)
    return false;
  buf.resize(size / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  value = Narrow(buf);
  return true;
}

bool TWinSystem::RegWriteString(const TRegKey& key, const std::string& name,
                                const std::string& value) {
  Key k;
  // Opens the key without creating it, so writing to a key that does not exist fails.
  if (!k.Open(key, KEY_READ | KEY_SET_VALUE)) return false;
  std::wstring n = Widen(name), v = Widen(value);
  DWORD type = REG_SZ;
  // An existing REG_EXPAND_SZ value keeps its type. Any other or missing value is written as
  // REG_SZ.
  if (RegQueryValueExW(k.h, n.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    type = REG_SZ;
  return RegSetValueExW(k.h, n.c_str(), 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool TWinSystem::RegDeleteValue(const TRegKey& key, const std::string& name) {
  Key k;
  return k.Open(key, KEY_SET_VALUE) && RegDeleteValueW(k.h, Widen(name).c_str()) == ERROR_SUCCESS;
}

bool TWinSystem::RegDeleteKey(const TRegKey& key) {
  // The key is deleted through its parent, because RegDeleteTreeW removes the named subkey
  // together with everything under it.
  std::string parent = ExtractFileDir(key.path), leaf = ExtractFileName(key.path);
  TRegKey p = key;
  p.path = parent;
  Key k;
  if (!k.Open(p, KEY_READ | KEY_WRITE | DELETE)) return false;
  if (RegDeleteTreeW(k.h, Widen(leaf).c_str()) != ERROR_SUCCESS) return false;
  // Success is judged by the key having disappeared, not just by the return code of the delete
  // call.
  return !RegKeyExists(key);
}

bool TWinSystem::RegMoveKey(const TRegKey& from, const std::string& toPath) {
  Key src;
  if (!src.Open(from, KEY_READ)) return false;
  HKEY dst = nullptr;
  // The destination is created (or opened) under the same root and view as the source.
  if (RegCreateKeyExW(Root(from.root), Widen(toPath).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS | View(from), nullptr, &dst, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = CopyTree(src.h, dst);
  RegCloseKey(dst);
  // The source is deleted only after the copy has succeeded.
  return ok && RegDeleteKey(from);
}

TUndoResult TWinSystem::RemoveFont(const std::string& path) {
  std::wstring w = Widen(path);
  // If the first removal fails, the font was not loaded, which gives NothingToUndo.
  if (!RemoveFontResourceW(w.c_str())) return TUndoResult::NothingToUndo;
  // A font added several times has to be removed as many times, so removal repeats until it fails.
  while (RemoveFontResourceW(w.c_str())) {
  }
  return TUndoResult::Done;
}

TUndoResult TWinSystem::UnregisterComServer(const std::string& path,
                                            const std::function<void()>& pump) {
  TStartRequest r;
  r.file = SystemDir() + "\\regsvr32.exe";
  r.parameters = "/s /u " + QuoteArg(path);
  r.wait = true;
  r.show = TWindowState::Hidden;
  TStartResult s = StartProgram(r, pump);
  // Only a started tool that exits with 0 counts as done. A failed start or any other exit code
  // gives Failed.
  return s.started && s.exitCode == 0 ? TUndoResult::Done : TUndoResult::Failed;
}

TUndoResult TWinSystem::UnregisterAssembly(const std::string& regAsmExe, const std::string& path,
                                           const std::function<void()>& pump) {
  TStartRequest r;
  r.file = regAsmExe;
  r.parameters = QuoteArg(path) + " /s /u";
  r.wait = true;
  r.show = TWindowState::Hidden;
  TStartResult s = StartProgram(r, pump);
  return s.started && s.exitCode == 0 ? TUndoResult::Done : TUndoResult::Failed;
}

TUndoResult TWinSystem::UnregisterTypeLibrary(const std::string& path) {
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the library only to read its attributes, without registering it.
  if (FAILED(LoadTypeLibEx(Widen(path).c_str(), REGKIND_NONE, &lib)) || !lib)
    return TUndoResult::Failed;
  TLIBATTR* attr = nullptr;
  TUndoResult result = TUndoResult::Failed;
  if (SUCCEEDED(lib->GetLibAttr(&attr)) && attr) {
    HRESULT hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                   attr->syskind);
    // A failed unregistration is reported as NothingToUndo, not Failed.
    result = SUCCEEDED(hr) ? TUndoResult::Done : TUndoResult::NothingToUndo;
    lib->ReleaseTLibAttr(attr);
  }
  lib->Release();
  return result;
}

TUndoResult TWinSystem::SetWallpaper(const std::string& path) {
  std::wstring w = Widen(path);
  HKEY desk = nullptr;
  // A failure to update the registry is ignored. Only SystemParametersInfoW decides the result.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_SET_VALUE, &desk) ==
      ERROR_SUCCESS) {
    auto set = [&](const wchar_t* name, const std::wstring& v) {
      RegSetValueExW(desk, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                     static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    };
    set(L"Wallpaper", w);
    set(L"TileWallpaper", L"0");
    RegCloseKey(desk);
  }
  return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, w.data(),
                               SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)
             ? TUndoResult::Done
             : TUndoResult::Failed;
}

void TWinSystem::BroadcastSettingChange(const std::string& area) {
  std::wstring a = Widen(area);
  DWORD_PTR ignored = 0;
  // SMTO_ABORTIFHUNG with 5000 ms keeps a hung window from blocking the removal.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                      reinterpret_cast<LPARAM>(a.empty() ? nullptr : a.c_str()), SMTO_ABORTIFHUNG,
                      5000, &ignored);
}

void TWinSystem::BroadcastFontChange() {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

bool TWinSystem::DisableFsRedirection() {
  using Fn = BOOL(WINAPI*)(PVOID*);
  // The function is looked up at run time, so the program also starts where kernel32 does not
  // export it.
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64DisableWow64FsRedirection")));
  // Returns false if redirection is already off, so a second call cannot overwrite the saved
  // redirection_ state.
  if (!fn || redirected_) return false;
  redirected_ = fn(&redirection_) != 0;
  return redirected_;
}

void TWinSystem::RestoreFsRedirection() {
  using Fn = BOOL(WINAPI*)(PVOID);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64RevertWow64FsRedirection")));
  // Reverts only after a successful disable. The flag is always cleared.
  if (fn && redirected_) fn(redirection_);
  redirected_ = false;
}

bool TWinSystem::Restart() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Any failure to enable the shutdown privilege is ignored. ExitWindowsEx alone decides the
    // result.
    if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid))
      AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    CloseHandle(token);
  }
  return ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED) != 0;
}

std::vector<std::string> TWinSystem::SelfDeleteScript(const std::vector<std::string>& files) {
  // The program that started the script has to end first: wait, then retry each deletion.
  std::vector<std::string> lines = {"@echo off", "ping -n 3 127.0.0.1 > nul"};
  int label = 0;
  for (const std::string& f : files) {
    std::string l = "r" + std::to_string(label++);
    lines.push_back(":" + l);
    lines.push_back("del /f /q \"" + f + "\" > nul 2> nul");
    // Every file except the last is retried every second or so until it is gone. The last file is
    // tried once.
    if (&f != &files.back()) {
      lines.push_back("if exist \"" + f + "\" (ping -n 2 127.0.0.1 > nul & goto " + l + ")");
    }
  }
  return lines;
}

bool TWinSystem::StartScript(const std::string& path, const std::string& workDir) {
  TStartRequest r;
  r.file = path;
  r.workDir = workDir;
  r.show = TWindowState::Hidden;
  // The script is started hidden and not waited for, so the uninstaller can exit and release its
  // own file.
  return StartProgram(r, {}).started;
}

}  // namespace ctl::uninstall

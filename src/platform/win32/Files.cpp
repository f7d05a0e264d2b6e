// Files on Windows through the wide API: names are UTF-8 in the program and UTF-16 here.
#include "platform/Files.h"

#include <windows.h>

#include <random>

#include "platform/win32/WinText.h"

namespace ctl {
namespace {

std::string SysError(const char* what, const std::string& path, DWORD err) {
  return std::string(what) + " \"" + path + "\": " + WinErrorText(err);
}

// Exact multiples of 1 MiB print in MiB and other sizes in bytes. For example, 8388608 gives 8
// MiB, while 1000000 stays in bytes.
std::string SizeText(uint64_t size) {
  if (size >= (1u << 20) && size % (1u << 20) == 0) return std::to_string(size >> 20) + " МиБ";
  return std::to_string(size) + " байт";
}

std::string TooLarge(const std::string& path, uint64_t maxSize) {
  return "Не удалось прочитать файл \"" + path + "\": файл слишком велик (больше " +
         SizeText(maxSize) + ")";
}

// Closes the handle when it leaves scope, so every early return releases it.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

DWORD Attributes(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Widen(path).c_str());
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error,
                   uint64_t maxSize) {
  bytes.clear();
  // Every failure leaves bytes empty with its memory released, and stores the message only when
  // error is given.
  auto fail = [&](std::string message) {
    bytes.clear();
    bytes.shrink_to_fit();
    if (error) *error = std::move(message);
    return false;
  };
  Handle f;
  f.h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // Opening a folder this way fails with access denied, and the attributes tell that case apart.
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is excluded separately.
    if (e == ERROR_ACCESS_DENIED && (Attributes(path) & FILE_ATTRIBUTE_DIRECTORY) &&
        Attributes(path) != INVALID_FILE_ATTRIBUTES)
      return fail("Не удалось прочитать файл \"" + path + "\": это папка, а не файл");
    return fail(SysError("Не удалось открыть файл", path, e));
  }
  // Devices and pipes opened by name are not files.
  if (GetFileType(f.h) != FILE_TYPE_DISK)
    return fail("Не удалось прочитать файл \"" + path + "\": это устройство, а не обычный файл");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.h, &size)) return fail(SysError("Не удалось прочитать файл", path, GetLastError()));
  // The size is checked before reading and again while reading, since the file may grow in
  // between.
  if (static_cast<uint64_t>(size.QuadPart) > maxSize) return fail(TooLarge(path, maxSize));
  if (size.QuadPart > 0) bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    const uint64_t left = maxSize - bytes.size();
    // Near the limit, one byte more than allowed is requested so that growth past maxSize shows.
    // Example: with maxSize 100 and nothing read, want is 101, and receiving 101 bytes fails as
    // too large.
    const DWORD want = left < sizeof buf ? static_cast<DWORD>(left) + 1 : sizeof buf;
    DWORD n = 0;
    if (!ReadFile(f.h, buf, want, &n, nullptr))
      return fail(SysError("Не удалось прочитать файл", path, GetLastError()));
    if (n == 0) break;
    bytes.append(buf, n);
    if (bytes.size() > maxSize) return fail(TooLarge(path, maxSize));
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  std::string dir = ExtractFileDir(path);
  if (dir.empty()) dir = ".";
  DWORD attrs = Attributes(path);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (error) *error = SysError("Не удалось записать файл", path, ERROR_DIRECTORY);
    return false;
  }
  std::random_device rd;
  std::string tmp;
  Handle f;
  DWORD e = 0;
  for (int attempt = 0; attempt < 16 && f.h == INVALID_HANDLE_VALUE; ++attempt) {
    // The temporary file sits in the target's folder, so the final move is a rename on the same
    // volume. A new random name is tried up to 16 times, but only while the name already exists.
    tmp = dir + "\\." + ExtractFileName(path) + ".tmp" + std::to_string(rd() % 1000000);
    f.h = CreateFileW(Widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    e = GetLastError();
    if (f.h == INVALID_HANDLE_VALUE && e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
  }
  if (f.h == INVALID_HANDLE_VALUE) {
    if (error) *error = SysError("Не удалось записать файл", path, e);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size() && ok) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    // A write that reports 0 bytes counts as a failure, which also ends the loop.
    ok = WriteFile(f.h, bytes.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  // Data is flushed to disk before the rename. The handle is closed first because it was opened
  // without sharing, and marking it invalid keeps Handle from closing it again.
  if (ok) ok = FlushFileBuffers(f.h);
  e = ok ? 0 : GetLastError();
  CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  // MOVEFILE_REPLACE_EXISTING overwrites an existing target. On any failure of the write, flush or
  // move, the temporary file is deleted.
  if (ok && !MoveFileExW(Widen(tmp).c_str(), Widen(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    e = GetLastError();
  }
  if (!ok) {
    DeleteFileW(Widen(tmp).c_str());
    if (error) *error = SysError("Не удалось записать файл", path, e);
    return false;
  }
  return true;
}

std::string RealPath(const std::string& path) {
  Handle f;
  // Access 0 with backup semantics opens folders as well as files, only so the handle can be
  // queried.
  f.h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return {};
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  // When the buffer is too small, the call returns the size needed including the NUL, so one retry
  // with that size suffices.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  }
  if (n == 0) return {};
  buf.resize(n);
  // The extended-length prefix is removed: \\?\UNC\server\share becomes \\server\share, and
  // \\?\C:\x becomes C:\x.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
    buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0)
    buf = buf.substr(4);
  return Narrow(buf);
}

bool SameFile(const std::string& a, const std::string& b) {
  auto id = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& info) {
    Handle f;
    f.h = CreateFileW(Widen(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return f.h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(f.h, &info);
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  // Volume serial number plus file index identify a file, so two spellings of one path or two hard
  // links compare equal. The result is false when either path cannot be opened.
  return id(a, ia) && id(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool FileExists(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string p = ExcludeTrailingSeparator(path);
  if (DirectoryExists(p)) return true;
  std::string parent = ExtractFileDir(p);
  // Recursion stops at a bare drive such as C:, which cannot be created.
  if (!parent.empty() && parent != p && !(parent.size() == 2 && parent[1] == ':') &&
      !DirectoryExists(parent))
    ForceDirectories(parent);
  // The result of CreateDirectoryW is ignored, so the recheck also succeeds when the folder
  // appeared meanwhile.
  CreateDirectoryW(Widen(p).c_str(), nullptr);
  return DirectoryExists(p);
}

}  // namespace ctl

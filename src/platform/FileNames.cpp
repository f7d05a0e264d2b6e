/*
 * Maps the program's UTF-8 file names onto the operating system's file calls. On Windows each name
 * is widened to UTF-16 and passed to the wide CRT or Win32 call, and each Win32 failure is turned
 * into the nearest errno by ErrnoOf, so callers on both platforms read errno the same way. On
 * POSIX each function hands the bytes straight to the matching POSIX call. The functions share no
 * state except the random source that MakeTempFolderUtf8 keeps across calls on Windows.
 */
#include "platform/FileNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32/WinText.h"
#else
#include <unistd.h>
#endif

namespace ctl {

#ifdef _WIN32

namespace {

// The errno nearest to a Win32 error, for callers that look at errno.
int ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      // Any code not listed, such as a failing device, reads as a plain input/output error.
      return EIO;
  }
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(Widen(utf8)); }

std::string PathToUtf8(const std::filesystem::path& path) { return Narrow(path.native()); }

int OpenFileUtf8(const std::string& path, int flags, int mode) {
  // Binary always: no CR LF or Ctrl-Z translation of the bytes.
  return ::_wopen(Widen(path).c_str(), flags | O_BINARY, mode);
}

std::FILE* FopenUtf8(const std::string& path, const char* mode) {
  return ::_wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

PathStatus StatUtf8(const std::string& path) {
  PathStatus s;
  struct _stat64 st {};
  // An empty name is refused before the wide call and reported as ENOENT, the same as a missing
  // file.
  if (path.empty() || ::_wstat64(Widen(path).c_str(), &st) != 0) {
    s.error = path.empty() ? ENOENT : errno;
    return s;
  }
  s.exists = true;
  s.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  s.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  // Size stays 0 for folders and other non-regular entries, so callers read it only for files.
  s.size = s.regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return s;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is flushed to disk.
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool RemoveFileUtf8(const std::string& path) {
  if (DeleteFileW(Widen(path).c_str())) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool MakeFolderUtf8(const std::string& path) {
  if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool RemoveFolderUtf8(const std::string& path) {
  if (RemoveDirectoryW(Widen(path).c_str())) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool MakeTempFolderUtf8(std::string& tmpl) {
  const size_t n = tmpl.size();
  // For "tmpXXXXXX" the six X's are overwritten in place, giving a name like "tmpa7k2q9".
  if (n < 6 || tmpl.compare(n - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return false;
  }
  static std::random_device rd;
  const char set[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) tmpl[i] = set[rd() % (sizeof set - 1)];
    if (MakeFolderUtf8(tmpl)) return true;
    // Only a name clash is retried; any other failure keeps the errno set by MakeFolderUtf8, and
    // after 100 clashes errno is left as EEXIST.
    if (errno != EEXIST) return false;
  }
  return false;
}

#else  // POSIX: names are bytes

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

int OpenFileUtf8(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags, mode);
}

std::FILE* FopenUtf8(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

PathStatus StatUtf8(const std::string& path) {
  PathStatus s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    s.error = errno;
    return s;
  }
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  s.directory = S_ISDIR(st.st_mode);
  s.size = s.regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return s;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFileUtf8(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// The folder gets 0777 less the process umask.
bool MakeFolderUtf8(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool RemoveFolderUtf8(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

// mkdtemp rewrites the XXXXXX inside tmpl's own buffer, so tmpl holds the new name on success.
bool MakeTempFolderUtf8(std::string& tmpl) { return ::mkdtemp(tmpl.data()) != nullptr; }

#endif

}  // namespace ctl

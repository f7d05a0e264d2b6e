/*
 * Reads and writes whole files and splits '/'-separated paths. ReadFileBytes checks the entry
 * before and after opening, so pipes, devices and folders are refused without blocking, then reads
 * under a size cap. WriteFileAtomic writes a hidden temporary beside the target and renames it
 * over the target, removing the temporary on each failure after it was made. The path helpers at
 * the end are built on every platform and accept both '/' and '\\' when splitting.
 */
#include "platform/Files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace ctl {
namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

#ifndef _WIN32  // the Win32 forms are in win32/Files.cpp
namespace {

std::string SysError(const char* what, const std::string& path, int err) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

std::string NotRegular(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return SysError("Не удалось прочитать файл", path, EISDIR);
  const char* what = S_ISFIFO(st.st_mode)                         ? "это канал, а не обычный файл"
                     : S_ISSOCK(st.st_mode)                       ? "это сокет, а не обычный файл"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "это устройство, а не обычный файл"
                                                                  : "это не обычный файл";
  return "Не удалось прочитать файл \"" + path + "\": " + what;
}

std::string SizeText(uint64_t size) {
  // Whole mebibytes print as such: 4194304 becomes "4 МиБ", while 1000 stays "1000 байт".
  if (size >= (1u << 20) && size % (1u << 20) == 0) return std::to_string(size >> 20) + " МиБ";
  return std::to_string(size) + " байт";
}

std::string TooLarge(const std::string& path, uint64_t maxSize) {
  return "Не удалось прочитать файл \"" + path + "\": файл слишком велик (больше " +
         SizeText(maxSize) + ")";
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error,
                   uint64_t maxSize) {
  bytes.clear();
  auto fail = [&](std::string message) {
    bytes.clear();
    bytes.shrink_to_fit();
    if (error) *error = std::move(message);
    return false;
  };
  // Look before opening: opening a pipe waits for a writer, opening a device may act on it.
  struct stat st{};
  // When stat itself fails nothing is refused here; the open below then reports the error.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(NotRegular(path, st));
  // O_NONBLOCK lets a FIFO that slipped past the stat open without waiting for a writer; it is
  // cleared again once the file is known to be regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(SysError("Не удалось открыть файл", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return fail(SysError("Не удалось прочитать файл", path, errno));
  // Checked again on the open file: the name may have been replaced meanwhile.
  if (!S_ISREG(st.st_mode)) return fail(NotRegular(path, st));
  if (static_cast<uint64_t>(st.st_size) > maxSize) return fail(TooLarge(path, maxSize));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The size is a hint only (files under /proc say 0): the cap holds while reading.
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the cap notices a file that is (or grew) too large.
    const uint64_t left = maxSize - bytes.size();
    // With maxSize 100 and 90 bytes read, left is 10 and want is 11, so an eleventh byte pushes
    // the size to 101 and the check below fails the read.
    const size_t want = left < sizeof buf ? static_cast<size_t>(left) + 1 : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(SysError("Не удалось прочитать файл", path, errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > maxSize) return fail(TooLarge(path, maxSize));
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  // The temporary sits in the target's own folder so the final rename stays on one file system; a
  // bare name uses the current folder.
  std::string dir = ExtractFileDir(path);
  if (dir.empty()) dir = ".";
  // Keep the old file's permissions; new files get the usual 0666 less umask.
  mode_t mode = 0666;
  struct stat st{};
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;
  if (existed && S_ISDIR(st.st_mode)) {
    if (error) *error = SysError("Не удалось записать файл", path, EISDIR);
    return false;
  }
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // Names look like "dir/.report.txt.tmp123456"; O_EXCL below makes a clash fail with EEXIST,
    // and another number is tried.
    tmp = dir + "/." + ExtractFileName(path) + ".tmp" + std::to_string(rd() % 1000000);
    // Over an existing file the temporary starts private at 0600 and takes the old mode only after
    // the data is written.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : mode);
    // Only EEXIST is retried; after 16 clashes errno still holds EEXIST for the message.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = SysError("Не удалось записать файл", path, errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      if (error) *error = SysError("Не удалось записать файл", path, e);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (existed) ::fchmod(fd, mode);
  // The data is forced to disk before the rename so the new name never points at unwritten
  // contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (error) *error = SysError("Не удалось записать файл", path, e);
    return false;
  }
  // rename replaces the old file in one step; on failure the temporary is removed and the old file
  // stays.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (error) *error = SysError("Не удалось записать файл", path, e);
    return false;
  }
  return true;
}

std::string RealPath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

#endif  // !_WIN32

bool PathWithin(const std::string& real, const std::string& realDir) {
  if (real.empty() || realDir.empty()) return false;
  if (real == realDir || realDir == "/") return true;
  // The separator check keeps "/a/bc" from counting as inside "/a/b", while "/a/b/c" does.
  return real.size() > realDir.size() && real.compare(0, realDir.size(), realDir) == 0 &&
         IsSep(real[realDir.size()]);
}

#ifndef _WIN32
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  // Two names of one file share device and inode numbers, so hard links and followed symbolic
  // links compare equal.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(ExcludeTrailingSeparator(path), ec);
  // Errors from create_directories are ignored; the result is judged by whether a folder now
  // exists, so an existing one counts as success.
  return DirectoryExists(path);
}

#endif  // !_WIN32

std::string IncludeTrailingSeparator(std::string_view path) {
  std::string s(path);
  if (s.empty() || !IsSep(s.back())) s += '/';
  return s;
}

std::string ExcludeTrailingSeparator(std::string_view path) {
  std::string s(path);
  while (s.size() > 1 && IsSep(s.back())) s.pop_back();
  return s;
}

std::string ExtractFileName(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  if (p == std::string_view::npos) return {};
  // A file directly under the root, as in "/x", gets "/" as its folder; a name with no separator
  // gets an empty one.
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  size_t p = name.rfind('.');
  // The extension keeps its dot and is searched only in the file name: "a.b/c" gives empty,
  // "x.tar.gz" gives ".gz".
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string name = ExtractFileName(path);
  std::string dirPart(path.substr(0, path.size() - name.size()));
  size_t p = name.rfind('.');
  // The last dot and what follows are dropped, so "d/a.txt" with ".bak" gives "d/a.bak", and a
  // name without a dot just gets ext appended.
  if (p != std::string::npos) name.resize(p);
  return dirPart + name + std::string(ext);
}

}  // namespace ctl

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace ctl {
namespace {

std::string SysError(const char* what, const std::string& path, int err) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = SysError("Не удалось открыть файл", path, errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (error) *error = SysError("Не удалось прочитать файл", path, EISDIR);
    return false;
  }
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      bytes.clear();
      if (error) *error = SysError("Не удалось прочитать файл", path, e);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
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
    tmp = dir + "/." + ExtractFileName(path) + ".tmp" + std::to_string(rd() % 1000000);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : mode);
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
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (error) *error = SysError("Не удалось записать файл", path, e);
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (error) *error = SysError("Не удалось записать файл", path, e);
    return false;
  }
  return true;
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
  return DirectoryExists(path);
}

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
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  size_t p = name.rfind('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string name = ExtractFileName(path);
  std::string dirPart(path.substr(0, path.size() - name.size()));
  size_t p = name.rfind('.');
  if (p != std::string::npos) name.resize(p);
  return dirPart + name + std::string(ext);
}

}  // namespace ctl

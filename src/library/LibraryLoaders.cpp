// The two storage kinds of the device library: a directory tree and a zip archive (read
// with libzip; the archive is opened and closed inside every operation).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <set>
#include <utility>

#include "library/LibraryFiles.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace fs = std::filesystem;
namespace {

std::string Slashes(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A file name that could be a library file: a path under its folder would pass the test.
bool LooksLikeLibraryName(std::string_view fn) {
  std::string n(fn);
  return IsLibraryFilePath("ALG/" + n) || IsLibraryFilePath("MOD/" + n) ||
         IsLibraryFilePath("TASK/" + n);
}

std::string TooLarge(const std::string& name, uint64_t size) {
  return "Файл библиотеки \"" + name + "\" слишком велик (" + std::to_string(size) +
         " байт): библиотека повреждена";
}

// ---- directory walking ----------------------------------------------------------------

struct DirListing {
  std::vector<std::string> files;    // names, sorted
  std::vector<std::string> subdirs;  // names, sorted
};

// The immediate entries of a folder, sorted by name so that "first met" does not depend on
// the file system's order. Unreadable folders list as empty. A link that leads out of the
// library (realRoot) is left out: a link to / would otherwise make the walk list the whole
// file system, and hand out any file of it by name.
DirListing ListDir(const std::string& dir, const std::string& realRoot) {
  DirListing out;
  std::error_code ec;
  fs::directory_iterator it(PathFromUtf8(dir), fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    std::string name = PathToUtf8(it->path().filename());
    if (it->is_symlink(e2) && !PathWithin(RealPath(PathToUtf8(it->path())), realRoot)) continue;
    if (it->is_directory(e2))
      out.subdirs.push_back(name);
    else if (it->is_regular_file(e2))
      out.files.push_back(name);
  }
  std::sort(out.files.begin(), out.files.end());
  std::sort(out.subdirs.begin(), out.subdirs.end());
  return out;
}

// Breadth-first walk; visit(dirPath, relPrefix, listing) returns false to stop. Folders
// met twice through links are walked once.
template <class Visit>
void WalkBreadthFirst(const std::string& root, bool includeRoot, Visit visit) {
#ifdef _WIN32
  // No inode numbers in the C runtime of Windows: the resolved path names the folder.
  std::set<std::string> seen;
  auto firstVisit = [&](const std::string& path) {
    std::string real = RealPath(path);
    return !real.empty() && seen.insert(UpperUtf8(real)).second;
  };
#else
  std::set<std::pair<dev_t, ino_t>> seen;
  auto firstVisit = [&](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return seen.insert({st.st_dev, st.st_ino}).second;
  };
#endif
  std::deque<std::pair<std::string, std::string>> queue;  // (full path, relative prefix)
  std::string base = ExcludeTrailingSeparator(root);
  if (base.empty()) base = "/";
  const std::string realRoot = RealPath(base);
  firstVisit(base);
  if (includeRoot) {
    queue.push_back({base, ""});
  } else {
    for (auto& d : ListDir(base, realRoot).subdirs) {
      std::string p = IncludeTrailingSeparator(base) + d;
      if (firstVisit(p)) queue.push_back({p, d + "/"});
    }
  }
  while (!queue.empty()) {
    auto [dir, rel] = std::move(queue.front());
    queue.pop_front();
    DirListing l = ListDir(dir, realRoot);
    if (!visit(dir, rel, l)) return;
    for (auto& d : l.subdirs) {
      std::string p = IncludeTrailingSeparator(dir) + d;
      if (firstVisit(p)) queue.push_back({p, rel + d + "/"});
    }
  }
}

// Reads a whole library file with one open: the size from the open file decides both the
// limit and the buffer. Only regular files inside the library (realRoot) are read; budget
// is what the operation may still read of the library as a whole.
bool ReadBounded(const std::string& path, const std::string& name, const std::string& realRoot,
                 const std::string& library, uint64_t& budget, std::string& bytes,
                 std::string& error) {
  bytes.clear();
  // Looked at before opening: a pipe would be waited on.
  if (!StatUtf8(path).regular) return false;
  if (!PathWithin(RealPath(path), realRoot)) return false;
  int fd = OpenFileUtf8(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const uint64_t limit = std::min(kLibraryMaxItemSize, budget);
  auto tooLarge = [&](uint64_t size) {
    error = size > kLibraryMaxItemSize ? TooLarge(name, size) : LibraryTooLargeText(library);
  };
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    tooLarge(static_cast<uint64_t>(st.st_size));
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  bool ok = true;
  for (;;) {
    // One byte of room past the size notices a file that grew meanwhile.
    if (got == bytes.size()) bytes.resize(got + 1);
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > limit) {
      tooLarge(got);
      ok = false;
      break;
    }
  }
  ::close(fd);
  bytes.resize(ok ? got : 0);
  if (ok) budget -= got;
  return ok;
}

// ---- zip access -----------------------------------------------------------------------

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80)
      n = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    if (n > s.size() - i - 1) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

struct ZipItem {
  std::string path;  // UTF-8, folder items without the trailing separator
  bool folder = false;
  uint64_t size = 0;  // unpacked size as the archive states it
};

// One open archive for the span of one loader operation.
class ZipArchive {
 public:
  ZipArchive(const std::string& path, std::string& error) : path_(path), error_(error) {
    int code = 0;
    // libzip takes the name as UTF-8 on Windows too (its Win32 file source widens it).
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za_) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, code);
      Fail(zip_error_strerror(&ze));
      zip_error_fini(&ze);
    }
  }
  ~ZipArchive() {
    if (za_) zip_discard(za_);  // read-only: nothing to write back
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool IsOpen() const { return za_ != nullptr; }

  // Every item in archive order.
  bool Items(std::vector<ZipItem>& items) {
    items.clear();
    if (!za_) return false;
    zip_int64_t n = zip_get_num_entries(za_, 0);
    if (n < 0) return Fail(zip_strerror(za_));
    items.reserve(static_cast<size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* raw = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!raw) return Fail(zip_strerror(za_));
      // Names flagged UTF-8 (and plain ASCII) are valid UTF-8; others come from Windows
      // archivers in the Windows-1251 code page.
      std::string name = ValidUtf8(raw) ? std::string(raw) : Cp1251ToUtf8(raw);
      ZipItem item;
      item.folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
      while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
      item.path = std::move(name);
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
          (st.valid & ZIP_STAT_SIZE))
        item.size = st.size;
      items.push_back(std::move(item));
    }
    return true;
  }

  // Extracts one item into bytes, refusing absurd sizes; CRC is checked by the reader.
  bool Extract(size_t index, const std::string& name, std::string& bytes) {
    bytes.clear();
    if (!za_) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0) return Fail(zip_strerror(za_));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kLibraryMaxItemSize) {
      error_ = TooLarge(name, st.size);
      return false;
    }
    // The whole operation unpacks at most kLibraryMaxTotalSize.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > budget_) {
      error_ = LibraryTooLargeText(path_);
      return false;
    }
    zip_file_t* f = zip_fopen_index(za_, index, 0);
    if (!f) return Fail(zip_strerror(za_));
    uint64_t want =
        (st.valid & ZIP_STAT_SIZE) ? st.size : std::min(kLibraryMaxItemSize, budget_);
    bytes.resize(static_cast<size_t>(want));
    uint64_t got = 0;
    bool ok = true;
    while (got < want) {
      zip_int64_t r = zip_fread(f, bytes.data() + got, want - got);
      if (r < 0) {
        ok = Fail(zip_file_strerror(f), name);
        break;
      }
      if (r == 0) break;
      got += static_cast<uint64_t>(r);
    }
    if (ok && (st.valid & ZIP_STAT_SIZE)) {
      // Reading to the end makes the reader check the CRC.
      char extra;
      zip_int64_t r = zip_fread(f, &extra, 1);
      if (r < 0)
        ok = Fail(zip_file_strerror(f), name);
      else if (r > 0 || got != want)
        ok = Fail("размер не совпадает с заголовком", name);
    }
    zip_fclose(f);
    if (!ok) {
      bytes.clear();
      return false;
    }
    bytes.resize(static_cast<size_t>(got));
    budget_ -= got;
    return true;
  }

 private:
  bool Fail(const char* what, const std::string& item = {}) {
    error_ = "Ошибка чтения архива \"" + path_ + "\"";
    if (!item.empty()) error_ += " (" + item + ")";
    error_ += ": ";
    error_ += what ? what : "неизвестная ошибка";
    return false;
  }

  std::string path_;
  std::string& error_;
  zip_t* za_ = nullptr;
  uint64_t budget_ = kLibraryMaxTotalSize;
};

// The stated unpacked size of the library files among items.
uint64_t LibraryBytes(const std::vector<ZipItem>& items) {
  uint64_t total = 0;
  for (auto& it : items)
    if (!it.folder && IsLibraryFilePath(it.path)) total += std::min(it.size, kLibraryMaxTotalSize + 1);
  return total;
}

}  // namespace

// ---- LibraryLoaderCore ----------------------------------------------------------------

void LibraryLoaderCore::ClearCache() {
  // The streams have passed to LibraryFiles; only the list goes.
  cache_.clear();
}

LibraryCache LibraryLoaderCore::TakeCache() {
  LibraryCache out = std::move(cache_);
  cache_.clear();
  return out;
}

std::unique_ptr<LibraryLoaderCore> LibraryLoaderCore::Create(int32_t kind) {
  if (kind == kLibraryZip) return std::make_unique<LibraryLoaderZip>();
  if (kind == kLibraryDir) return std::make_unique<LibraryLoaderDir>();
  return nullptr;
}

std::string LibraryLoaderCore::ResolvePath(std::string_view name) {
  std::string_view fn = LibraryFileNamePart(name);
  if (LooksLikeLibraryName(fn)) {
    if (!listedValid_) {
      listed_.clear();
      ListFiles(listed_);
      listedValid_ = true;
    }
    for (auto& p : listed_)
      if (LibraryFileNamePart(p) == fn) return p;
  }
  return std::string(name);
}

void LibraryLoaderCore::ResolvePaths(std::vector<std::string>& list) {
  for (auto& n : list) n = ResolvePath(n);
}

MemoryStream* LibraryLoaderCore::GetStream(std::string_view name) {
  std::string resolved = ResolvePath(name);
  std::string entry, bytes;
  if (!LoadOne(resolved, entry, bytes)) return nullptr;
  cache_.emplace_back(entry, std::make_unique<MemoryStream>(std::move(bytes)));
  return cache_.back().second.get();
}

std::string LibraryLoaderCore::GetVersion() {
  std::string resolved = ResolvePath("version.txt");
  std::string entry, bytes;
  if (!LoadOne(resolved, entry, bytes)) return {};
  return bytes;
}

// ---- LibraryLoaderDir -----------------------------------------------------------------

bool LibraryLoaderDir::Analyse() {
  valid_ = false;
  fileCount_ = 0;
  std::string found;
  WalkBreadthFirst(path_, true,
                   [&](const std::string& dir, const std::string&, const DirListing& l) {
                     bool a = false, m = false, t = false;
                     for (auto& d : l.subdirs) {
                       std::string u = UpperUtf8(d);
                       a |= u == "ALG";
                       m |= u == "MOD";
                       t |= u == "TASK";
                     }
                     if (a && m && t) {
                       found = dir;
                       return false;
                     }
                     return true;
                   });
  if (found.empty()) return false;
  path_ = found;
  listed_.clear();
  ListFiles(listed_);
  listedValid_ = true;
  // A library that could never be loaded whole is refused here, by the sizes alone.
  uint64_t total = 0;
  const std::string root = IncludeTrailingSeparator(path_);
  for (auto& rel : listed_) {
    const PathStatus st = StatUtf8(root + rel);
    if (st.size > 0) total += std::min(st.size, kLibraryMaxTotalSize + 1);
  }
  if (total > kLibraryMaxTotalSize) {
    error_ = LibraryTooLargeText(path_);
    return false;
  }
  valid_ = true;
  fileCount_ = static_cast<int32_t>(listed_.size());
  return true;
}

bool LibraryLoaderDir::ListFiles(std::vector<std::string>& list) {
  std::string root = IncludeTrailingSeparator(path_);
  WalkBreadthFirst(path_, false,
                   [&](const std::string& dir, const std::string& rel, const DirListing& l) {
                     for (auto& f : l.files)
                       if (IsLibraryFilePath(root + rel + f)) list.push_back(rel + f);
                     return true;
                   });
  return true;
}

bool LibraryLoaderDir::LoadFiles(const std::vector<std::string>& names) {
  std::vector<std::string> list = names;
  ResolvePaths(list);
  std::string root = IncludeTrailingSeparator(path_);
  const std::string realRoot = RealPath(path_);
  uint64_t budget = kLibraryMaxTotalSize;
  for (auto& n : list) {
    std::string rel = Slashes(n);
    std::string bytes;
    if (ReadBounded(root + rel, rel, realRoot, path_, budget, bytes, error_))
      cache_.emplace_back(rel, std::make_unique<MemoryStream>(std::move(bytes)));
  }
  return cache_.size() == names.size();
}

bool LibraryLoaderDir::LoadAll() {
  // The listed paths are exact; resolving them by file name again would pick the first of
  // two same-named files twice.
  std::vector<std::string> list;
  ListFiles(list);
  std::string root = IncludeTrailingSeparator(path_);
  const std::string realRoot = RealPath(path_);
  uint64_t budget = kLibraryMaxTotalSize;
  for (auto& rel : list) {
    std::string bytes;
    if (ReadBounded(root + rel, rel, realRoot, path_, budget, bytes, error_))
      cache_.emplace_back(rel, std::make_unique<MemoryStream>(std::move(bytes)));
  }
  return cache_.size() == list.size();
}

bool LibraryLoaderDir::LoadOne(std::string_view name, std::string& entryName, std::string& bytes) {
  std::string fn(LibraryFileNamePart(name));
  std::string hit;
  WalkBreadthFirst(path_, true,
                   [&](const std::string&, const std::string& rel, const DirListing& l) {
                     for (auto& f : l.files)
                       if (SameText(f, fn)) {
                         hit = rel + f;
                         return false;
                       }
                     return true;
                   });
  if (hit.empty()) return false;
  uint64_t budget = kLibraryMaxTotalSize;
  if (!ReadBounded(IncludeTrailingSeparator(path_) + hit, hit, RealPath(path_), path_, budget,
                   bytes, error_))
    return false;
  entryName = hit;
  return true;
}

// ---- LibraryLoaderZip -----------------------------------------------------------------

bool LibraryLoaderZip::Analyse() {
  valid_ = false;
  fileCount_ = 0;
  ZipArchive za(path_, error_);
  std::vector<ZipItem> items;
  if (!za.Items(items)) return false;
  bool folder[3] = {}, ext[3] = {};
  const char* const names[] = {"ALG", "MOD", "TASK"};
  const char* const exts[] = {".alg", ".mod", ".tsk"};
  for (auto& it : items) {
    if (it.folder) {
      std::string last = UpperUtf8(LibraryFileNamePart(it.path));
      for (int k = 0; k < 3; ++k) folder[k] |= last == names[k];
    } else {
      std::string_view fn = LibraryFileNamePart(it.path);
      size_t dot = fn.rfind('.');
      if (dot == std::string_view::npos) continue;
      for (int k = 0; k < 3; ++k) ext[k] |= fn.substr(dot) == exts[k];
    }
  }
  for (int k = 0; k < 3; ++k)
    if (!folder[k] || !ext[k]) return false;
  // An archive that unpacks to more than a library can be is refused by its stated sizes,
  // before anything is unpacked.
  if (LibraryBytes(items) > kLibraryMaxTotalSize) {
    error_ = LibraryTooLargeText(path_);
    return false;
  }
  valid_ = true;
  for (auto& it : items)
    if (!it.folder && IsLibraryFilePath(it.path)) listed_.push_back(it.path);
  listedValid_ = true;
  fileCount_ = static_cast<int32_t>(listed_.size());
  return true;
}

bool LibraryLoaderZip::ListFiles(std::vector<std::string>& list) {
  ZipArchive za(path_, error_);
  std::vector<ZipItem> items;
  if (!za.Items(items)) return false;
  for (auto& it : items)
    if (!it.folder && IsLibraryFilePath(it.path)) list.push_back(it.path);
  return true;
}

bool LibraryLoaderZip::LoadAll() {
  ZipArchive za(path_, error_);
  std::vector<ZipItem> items;
  if (!za.Items(items)) return false;
  if (LibraryBytes(items) > kLibraryMaxTotalSize) {  // the archive changed since it was opened
    error_ = LibraryTooLargeText(path_);
    return false;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].folder || !IsLibraryFilePath(items[i].path)) continue;
    std::string bytes;
    if (!za.Extract(i, items[i].path, bytes)) return false;
    cache_.emplace_back(items[i].path, std::make_unique<MemoryStream>(std::move(bytes)));
  }
  return static_cast<int32_t>(cache_.size()) == fileCount_;
}

bool LibraryLoaderZip::LoadFiles(const std::vector<std::string>& names) {
  std::vector<std::string> list = names;
  ResolvePaths(list);
  ZipArchive za(path_, error_);
  std::vector<ZipItem> items;
  if (!za.Items(items)) return false;
  for (auto& n : list) {
    std::string_view fn = LibraryFileNamePart(n);
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].folder || LibraryFileNamePart(items[i].path) != fn) continue;
      std::string bytes;
      if (!za.Extract(i, items[i].path, bytes)) return false;
      cache_.emplace_back(items[i].path, std::make_unique<MemoryStream>(std::move(bytes)));
    }
  }
  return cache_.size() == names.size();
}

bool LibraryLoaderZip::LoadOne(std::string_view name, std::string& entryName, std::string& bytes) {
  std::string_view fn = LibraryFileNamePart(name);
  ZipArchive za(path_, error_);
  std::vector<ZipItem> items;
  if (!za.Items(items)) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].folder || LibraryFileNamePart(items[i].path) != fn) continue;
    if (!za.Extract(i, items[i].path, bytes)) return false;
    entryName = items[i].path;
    return true;
  }
  return false;
}

}  // namespace ctl

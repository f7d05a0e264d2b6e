/*
 * Implements the library facade over the storage loaders. Open checks that a zip file or folder is
 * present and runs Analyse. After that, each operation (Analyse, LoadAll, LoadFiles, GetStream)
 * builds a fresh loader from loaderKind_ and path_, runs it, moves its streams into cache_ and
 * drops it. Loader errors pass through Report into lastError_ and the hook. Loads need a prior
 * successful Open, since they all check valid_. The name tests decide which paths count as library
 * files, and a function-local slot holds the process-wide instance.
 */
#include "library/LibraryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

bool IsSep(char c) {
  return c == '/' || c == '\\';
}

// Indexed by kLibAlg, kLibMod and kLibTsk, so the order must stay 0 ".alg", 1 ".mod", 2 ".tsk".
const char* const kExt[] = {".alg", ".mod", ".tsk"};

// "occurs in": an empty text never does (so an unopened library claims no file).
bool Occurs(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// The extension of the file name part, "" when none.
std::string_view ExtOf(std::string_view name) {
  // Searching only the file name part keeps a dot in a folder from counting: "dir.x/0001" gives
  // "", while "ALG/0001.alg" gives ".alg".
  std::string_view fn = LibraryFileNamePart(name);
  size_t dot = fn.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fn.substr(dot);
}

bool IsHex4(std::string_view s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Base name (file name less extension) of four hexadecimal digits.
bool HasHexBaseName(std::string_view name) {
  std::string_view fn = LibraryFileNamePart(name);
  size_t dot = fn.rfind('.');
  // With no dot the whole file name must be four hex digits, so "0A1f" passes and "0A1f.x" also
  // passes.
  return IsHex4(dot == std::string_view::npos ? fn : fn.substr(0, dot));
}

// A drive part: "C:", a UNC "\\server" or, on this system, an absolute path.
bool HasDrivePart(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') return true;
  return !name.empty() && IsSep(name[0]);
}

// File names compared without regard to case; plain ASCII names (all library files) take
// the quick way.
bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    bool ascii = true;
    for (char c : a) ascii &= static_cast<unsigned char>(c) < 0x80;
    for (char c : b) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) return false;
    return SameText(a, b);
  }
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // ASCII folding keeps the length, so any byte at or above 0x80 hands the whole comparison to
    // SameText.
    if ((x | y) >= 0x80) return SameText(a, b);
    // Folds ASCII to upper case: 'a' (0x61) becomes 'A' (0x41).
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A directory component equal to the folder name, ASCII letter case ignored.
bool SameAsciiUpper(std::string_view comp, std::string_view folder) {
  // Only comp is folded, so folder must be given in upper case.
  if (comp.size() != folder.size()) return false;
  for (size_t i = 0; i < comp.size(); ++i) {
    char c = comp[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != folder[i]) return false;
  }
  return true;
}

// The static owner lives until ReleaseSharedLibrary resets it or the process ends.
std::unique_ptr<LibraryFiles>& SharedSlot() {
  static std::unique_ptr<LibraryFiles> lib;
  return lib;
}

}  // namespace

std::string_view LibraryFileNamePart(std::string_view path) {
  // "TASK\\0001.tsk" gives "0001.tsk"; a path without separators comes back whole.
  size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

bool IsLibraryFilePath(std::string_view path) {
  std::string_view fn = LibraryFileNamePart(path);
  size_t dot = fn.rfind('.');
  // "ALG/0001.alg" passes this step; "ALG/01.alg" and a name without a dot fail.
  if (dot == std::string_view::npos || !IsHex4(fn.substr(0, dot))) return false;
  std::string_view ext = fn.substr(dot);
  const char* folder = nullptr;
  if (ext == ".alg")
    folder = "ALG";
  else if (ext == ".mod")
    folder = "MOD";
  else if (ext == ".tsk")
    folder = "TASK";
  else
    return false;
  // The directory part must begin with "FOLDER/" or hold "/FOLDER/" (either separator,
  // letter case ignored): some component of it is the folder.
  std::string_view dir = path.substr(0, path.size() - fn.size());
  // Only components followed by a separator are tested, so a bare "0001.alg" (empty dir) is false.
  // For "lib/alg/" the components "lib" and then "alg" are tried, and "alg" matches ALG.
  size_t start = 0;
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] != '/' && dir[i] != '\\') continue;
    if (SameAsciiUpper(dir.substr(start, i - start), folder)) return true;
    start = i + 1;
  }
  return false;
}

// ---- LibraryFilesCore -----------------------------------------------------------------

void LibraryFilesCore::ClearCache() {
  // Destroys the streams, so every pointer handed out by GetStream becomes dangling.
  cache_.clear();
}

MemoryStream* LibraryFilesCore::FindCached(std::string_view name) const {
  std::string_view fn = LibraryFileNamePart(name);
  for (auto& [entry, stream] : cache_)
    if (SameFileName(LibraryFileNamePart(entry), fn)) return stream.get();
  return nullptr;
}

bool LibraryFilesCore::IsCached(std::string_view entryName) const {
  for (auto& e : cache_)
    if (e.first == entryName) return true;
  return false;
}

MemoryStream* LibraryFilesCore::GetStream(std::string_view name) {
  MemoryStream* s = FindCached(name);
  // Rewinding means each caller reads the file from its start.
  if (s) s->Seek(0);
  return s;
}

// ---- LibraryFiles ---------------------------------------------------------------------

void LibraryFiles::Reset() {
  // The cache, the hook, lastError_ and givenPath_ are kept here.
  path_.clear();
  version_.clear();
  kind_ = kLibraryDir;
  valid_ = false;
  fileCount_ = 0;
  // -1 makes MakeLoader yield nullptr until Open passes its checks.
  loaderKind_ = -1;
  loader_.reset();
}

std::unique_ptr<LibraryLoaderCore> LibraryFiles::MakeLoader() {
  // Only the path reaches the new loader; callers set its file count and validity themselves.
  auto loader = LibraryLoaderCore::Create(loaderKind_);
  if (loader) loader->SetPath(path_);
  return loader;
}

void LibraryFiles::Report(const LibraryLoaderCore& loader) {
  // An empty loader error leaves lastError_ as it was.
  if (loader.Error().empty()) return;
  lastError_ = loader.Error();
  if (hook_) hook_(lastError_);
}

bool LibraryFiles::Open(int32_t kind, const std::string& path, std::string& message) {
  message.clear();
  // Other kinds are refused before Reset, so the previous library stays as it was.
  if (kind != kLibraryZip && kind != kLibraryDir) return false;
  Reset();
  kind_ = kind;
  path_ = path;
  givenPath_ = path;

  if (kind == kLibraryZip) {
    // "lib" becomes "lib.zip"; a name with any other extension is kept.
    if (ExtractFileExt(path_).empty()) path_ += ".zip";
    if (!FileExists(path_)) {
      message = kMsgZipNotFound;
      return false;
    }
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO.
    int fd = OpenFileUtf8(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;  // an input/output error: no text of our own
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return false;
    }
    if (st.st_size <= 0) {
      ::close(fd);
      message = kMsgZipDamaged;
      return false;
    }
    char head[2];
    ssize_t n;
    do n = ::read(fd, head, 2);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // A file not starting with the "PK" signature is simply not a library, so message stays empty.
    if (n != 2 || head[0] != 'P' || head[1] != 'K') return false;
  } else if (!DirectoryExists(path_)) {
    message = kMsgDirNotFound;
    return false;
  }

  loaderKind_ = kind;
  Analyse();
  return valid_;
}

bool LibraryFiles::Analyse() {
  loader_ = MakeLoader();
  if (!loader_) {
    valid_ = false;
    return false;
  }
  valid_ = loader_->Analyse();
  Report(*loader_);
  // The directory loader moves its path to the folder where ALG, MOD and TASK were found, so path_
  // follows it.
  path_ = loader_->Path();
  fileCount_ = loader_->FileCount();
  if (valid_) {
    // Reading the version goes through the loader's file look-up, which may set a new error, hence
    // the second Report.
    loader_->SetValid(true);
    version_ = loader_->GetVersion();
    Report(*loader_);
  }
  // The loader's listing dies with it; later operations list the storage again.
  loader_.reset();
  return valid_;
}

bool LibraryFiles::OpenPath(const std::string& path, std::string& message) {
  std::string ext = ExtractFileExt(path);
  // With "lib" given and "lib.zip" present the zip kind is used; otherwise the path is tried as a
  // folder.
  if (SameText(ext, ".zip") && FileExists(path)) return Open(kLibraryZip, path, message);
  if (ext.empty() && FileExists(path + ".zip")) return Open(kLibraryZip, path + ".zip", message);
  return Open(kLibraryDir, path, message);
}

void LibraryFiles::LocateFrom(const std::string& filePath) {
  // Only the name decides here: the library is not open yet, so its path cannot be
  // looked for in the file's path.
  if (!ExtOf(filePath).empty() && !HasHexBaseName(filePath)) return;
  std::string p = filePath;
  // For "/a/b/ALG/0001.alg" this tries "/a/b/ALG", "/a/b", "/a" and so on, at most five levels,
  // stopping at the first that opens.
  for (int i = 0; i < 5; ++i) {
    std::string parent = ExtractFileDir(p);
    // A parent equal to its child means the root was reached.
    if (parent.empty() || parent == p) break;
    p = parent;
    OpenPath(p);
    if (valid_) break;
  }
}

void LibraryFiles::ClearCache() {
  cache_.clear();
}

bool LibraryFiles::LoadAll() {
  if (!valid_) return false;
  // Clearing first ends every stream pointer handed out earlier.
  ClearCache();
  loader_ = MakeLoader();
  if (!loader_) return false;
  // The zip loader compares its loaded count with this file count to decide success.
  loader_->SetFileCount(fileCount_);
  loader_->SetValid(true);
  bool ok = loader_->LoadAll();
  cache_ = loader_->TakeCache();
  Report(*loader_);
  loader_.reset();
  // A partial load is dropped, so the cache never holds half a library after a failure.
  if (!ok) ClearCache();
  return ok;
}

bool LibraryFiles::LoadFiles(const std::vector<std::string>& names) {
  if (!valid_) return false;
  ClearCache();
  loader_ = MakeLoader();
  if (!loader_) return false;
  loader_->SetFileCount(fileCount_);
  loader_->SetValid(true);
  // Succeeds only when the cache ends up with exactly one entry per requested name.
  bool ok = loader_->LoadFiles(names);
  cache_ = loader_->TakeCache();
  Report(*loader_);
  loader_.reset();
  if (!ok) ClearCache();
  return ok;
}

MemoryStream* LibraryFiles::GetStream(std::string_view name) {
  // A cache hit never touches the storage.
  if (MemoryStream* s = FindCached(name)) {
    s->Seek(0);
    return s;
  }
  if (!valid_) return nullptr;
  loader_ = MakeLoader();
  if (!loader_) return nullptr;
  loader_->SetValid(true);
  // The returned pointer is not used; the entry is taken from the loader's cache below.
  loader_->GetStream(name);
  LibraryCache got = loader_->TakeCache();
  Report(*loader_);
  loader_.reset();
  // Files fetched one by one count against the same bound as a whole load.
  uint64_t held = 0;
  for (auto& e : cache_) held += e.second->Data().size();
  MemoryStream* result = nullptr;
  for (auto& e : got) {
    // An entry already held is not added twice; the result points at the held copy.
    if (IsCached(e.first)) {
      if (!result) result = FindCached(e.first);
      continue;
    }
    held += e.second->Data().size();
    // With 200 MiB held, a 60 MiB file gives 260 MiB, which is over the 256 MiB bound, so it and
    // every later entry of got are dropped.
    if (held > kLibraryMaxTotalSize) {
      lastError_ = LibraryTooLargeText(path_);
      if (hook_) hook_(lastError_);
      break;
    }
    cache_.push_back(std::move(e));
    if (!result) result = cache_.back().second.get();
  }
  if (result) result->Seek(0);
  return result;
}

MemoryStream* LibraryFiles::GetStreamIfOpen(std::string_view name) {
  if (!valid_) return nullptr;
  MemoryStream* s = GetStream(name);
  if (s) s->Seek(0);
  return s;
}

std::string LibraryTooLargeText(const std::string& library) {
  // Shifting by 20 turns bytes into MiB: 256 << 20 gives 256.
  return "Библиотека \"" + library + "\" слишком велика (файлы библиотеки больше " +
         std::to_string(kLibraryMaxTotalSize >> 20) + " МиБ): библиотека повреждена";
}

std::unique_ptr<MemoryStream> LibraryFiles::ReadExternalFile(const std::string& fileName,
                                                             std::string* error) {
  // A missing file yields nullptr and leaves *error untouched.
  if (fileName.empty() || !StatUtf8(fileName).exists) return nullptr;
  std::string bytes;
  if (!ReadFileBytes(fileName, bytes, error, kMaxTaskFileSize)) return nullptr;
  return std::make_unique<MemoryStream>(std::move(bytes));
}

std::string LibraryFiles::WithExtension(std::string_view name, int kindIndex) {
  // "0001" with kind 0 becomes "0001.alg"; "0001.x" or an index outside 0..2 returns the name
  // unchanged.
  if (!ExtOf(name).empty() || kindIndex < 0 || kindIndex > 2) return std::string(name);
  return std::string(name) + kExt[kindIndex];
}

std::string LibraryFiles::ResolveName(std::string_view name) const {
  std::string_view fn = LibraryFileNamePart(name);
  for (auto& e : cache_)
    if (SameFileName(LibraryFileNamePart(e.first), fn)) return e.first;
  return std::string(name);
}

std::optional<std::vector<std::string>> LibraryFiles::ListByKind(int kindIndex) {
  // An index outside 0..2 gives an empty list, not nullopt.
  if (kindIndex < 0 || kindIndex > 2) return std::vector<std::string>();
  // With 3 of 10 files cached, LoadAll runs and replaces the whole cache.
  if (CachedCount() != fileCount_ && !LoadAll()) return std::nullopt;
  std::vector<std::string> out;
  for (auto& e : cache_)
    if (ExtOf(e.first) == kExt[kindIndex]) out.push_back(e.first);
  return out;
}

bool LibraryFiles::IsLibraryFileName(std::string_view fileName) const {
  if (ExtOf(fileName).empty()) return true;
  if (!HasHexBaseName(fileName)) return false;
  // A relative hex name counts as a library file; an absolute one must contain path_, and never
  // does while path_ is empty.
  if (!HasDrivePart(fileName)) return true;
  return Occurs(fileName, path_);
}

bool LibraryFiles::MayWrite(std::string_view fileName) const {
  bool inLibrary =
      IsLibraryFileName(fileName) && (Occurs(fileName, givenPath_) || Occurs(fileName, path_));
  // Writing is refused only for library files of a zip library or of an unusable one.
  return !(inLibrary && (kind_ == kLibraryZip || !valid_));
}

void LibraryFiles::MissingAlgorithms(const std::vector<std::string>& names,
                                     std::vector<std::string>& out) {
  // On nullopt the list stays empty, so every name is reported missing.
  auto algs = ListByKind(kLibAlg);
  std::vector<std::string> upper;
  if (algs)
    for (auto& a : *algs) upper.push_back(UpperUtf8(LibraryFileNamePart(a)));
  for (auto& n : names) {
    bool found = false;
    for (auto& u : upper)
      if (u == n) {
        found = true;
        break;
      }
    if (!found) out.push_back(n);
  }
}

LibraryFiles& SharedLibrary() {
  auto& slot = SharedSlot();
  if (!slot) slot = std::make_unique<LibraryFiles>();
  return *slot;
}

LibraryFiles* SharedLibraryIfExists() {
  // Never creates the instance.
  return SharedSlot().get();
}

void ReleaseSharedLibrary() {
  SharedSlot().reset();
}

}  // namespace ctl

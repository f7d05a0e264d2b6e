// The device library "RE-D9": a directory tree or a zip archive holding the folders ALG,
// MOD and TASK with small binary files. This is the only code that touches the library's
// storage; everything else asks the shared LibraryFiles instance for a file by name and
// gets an in-memory stream.
//
// Names. Inside the program a library name is UTF-8 text. The directory kind names its
// cached files by their path relative to the root with '/' separators ("ALG/0001.alg");
// the zip kind by the item path as stored in the archive, converted to UTF-8: an item
// name that is valid UTF-8 (the UTF-8 flag set, or plain ASCII) is taken as it is, any
// other name is read as Windows-1251 (what Windows archivers write for Russian names).
// Requests may use '\' or '/' as separators; look-ups compare only the file name part.
//
// Streams in the cache belong to the library; GetStream hands out a pointer that stays
// valid until the cache is cleared (the next LoadAll/LoadFiles or the library's end).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/MemoryStream.h"

namespace ctl {

// Library kinds as stored under Type_BD.
constexpr int32_t kLibraryZip = 0;
constexpr int32_t kLibraryDir = 1;

// Kind indexes of WithExtension / ListByKind.
constexpr int kLibAlg = 0;  // ".alg"
constexpr int kLibMod = 1;  // ".mod"
constexpr int kLibTsk = 2;  // ".tsk"

// Largest library item we agree to hold in memory: library files are a few KiB, so an
// archive claiming more is damaged or hostile.
constexpr uint64_t kLibraryMaxItemSize = 64ull << 20;
// Largest whole library (all its library files unpacked): a library is read into memory
// whole, so a small archive that unpacks to gigabytes (or a folder of huge files) is
// refused rather than loaded.
constexpr uint64_t kLibraryMaxTotalSize = 256ull << 20;
// The message for a library over kLibraryMaxTotalSize.
std::string LibraryTooLargeText(const std::string& library);

// Messages of Open.
inline constexpr const char* kMsgZipNotFound = "Не найден .zip файл VE-Z9";
inline constexpr const char* kMsgZipDamaged = ".zip файл поврежден";
inline constexpr const char* kMsgDirNotFound = "Не найден каталог VE-Z9";

// How errors of the archive reader reach the user (the window shows a message box, the
// command-line tool prints to stderr). Without a hook the text is only kept in
// LastArchiveError().
using LibraryMessageHook = std::function<void(const std::string& text)>;

// The library-file test of one path: base name of four hexadecimal digits, extension
// exactly ".alg", ".mod" or ".tsk", and the matching folder (ALG, MOD, TASK, any case) as
// the first directory component or anywhere between two separators. Either separator.
bool IsLibraryFilePath(std::string_view path);
// The part after the last '/' or '\'.
std::string_view LibraryFileNamePart(std::string_view path);

using LibraryCacheEntry = std::pair<std::string, std::unique_ptr<MemoryStream>>;
using LibraryCache = std::vector<LibraryCacheEntry>;

class LibraryFilesCore {
 public:
  LibraryFilesCore() = default;
  LibraryFilesCore(const LibraryFilesCore&) = delete;
  LibraryFilesCore& operator=(const LibraryFilesCore&) = delete;
  virtual ~LibraryFilesCore() = default;

  // Frees every cached stream and empties the cache.
  virtual void ClearCache();
  // Finds / checks the library at Path(); true when it is usable.
  virtual bool Analyse() { return false; }
  virtual void SetPath(const std::string& path) {}
  // The version text (Windows-1251 bytes as stored in version.txt).
  virtual std::string GetVersion() { return version_; }
  virtual bool LoadAll() { return false; }
  virtual bool LoadFiles(const std::vector<std::string>& names) { return false; }
  // The named file positioned at 0, or nullptr. The stream stays the library's.
  virtual MemoryStream* GetStream(std::string_view name);

  const std::string& Path() const { return path_; }
  int32_t Kind() const { return kind_; }
  bool Valid() const { return valid_; }
  int32_t FileCount() const { return fileCount_; }
  int CachedCount() const { return static_cast<int>(cache_.size()); }
  const LibraryCache& Cache() const { return cache_; }

 protected:
  // First cache entry whose file name equals that of name, letter case ignored.
  MemoryStream* FindCached(std::string_view name) const;
  bool IsCached(std::string_view entryName) const;

  std::string path_;
  LibraryCache cache_;
  int32_t kind_ = kLibraryDir;
  bool valid_ = false;
  std::string version_;
  int32_t fileCount_ = 0;
};

// A loader for one storage kind, working on the location in Path().
class LibraryLoaderCore : public LibraryFilesCore {
 public:
  // Hands the cache over without freeing the streams (they pass to LibraryFiles).
  void ClearCache() override;
  void SetPath(const std::string& path) override { path_ = path; }
  // Reads version.txt (found as GetStream finds a file, not cached); empty when none.
  std::string GetVersion() override;
  MemoryStream* GetStream(std::string_view name) override;

  // The paths of all library files.
  virtual bool ListFiles(std::vector<std::string>& list) = 0;
  // Replaces each name by the path of the first library file with exactly that file name.
  virtual void ResolvePaths(std::vector<std::string>& list);
  // The path of the first library file with exactly that file name, else the name itself.
  virtual std::string ResolvePath(std::string_view name);

  // The creation operation: a loader of the class chosen for the kind (nullptr for a kind
  // other than 0 or 1).
  static std::unique_ptr<LibraryLoaderCore> Create(int32_t kind);

  void SetFileCount(int32_t n) { fileCount_ = n; }
  void SetValid(bool v) { valid_ = v; }
  // Moves the loaded entries out (the loader's cache is empty afterwards).
  LibraryCache TakeCache();
  // The text of the last archive-reader error; empty when none.
  const std::string& Error() const { return error_; }

 protected:
  // Loads one file (name as resolved) for GetStream: entry name and stream, or false.
  virtual bool LoadOne(std::string_view name, std::string& entryName, std::string& bytes) = 0;

  std::vector<std::string> listed_;  // ListFiles result, kept for ResolvePath(s)
  bool listedValid_ = false;
  std::string error_;
};

class LibraryLoaderDir : public LibraryLoaderCore {
 public:
  LibraryLoaderDir() { kind_ = kLibraryDir; }
  bool Analyse() override;
  bool LoadAll() override;
  bool LoadFiles(const std::vector<std::string>& names) override;
  bool ListFiles(std::vector<std::string>& list) override;

 protected:
  bool LoadOne(std::string_view name, std::string& entryName, std::string& bytes) override;
};

class LibraryLoaderZip : public LibraryLoaderCore {
 public:
  LibraryLoaderZip() { kind_ = kLibraryZip; }
  bool Analyse() override;
  bool LoadAll() override;
  bool LoadFiles(const std::vector<std::string>& names) override;
  bool ListFiles(std::vector<std::string>& list) override;

 protected:
  bool LoadOne(std::string_view name, std::string& entryName, std::string& bytes) override;
};

class LibraryFiles : public LibraryFilesCore {
 public:
  LibraryFiles() = default;

  // Checks and analyses the library at path (kind 0 zip, 1 directory). On failure message
  // holds the reason, or is empty when the library simply is not one.
  bool Open(int32_t kind, const std::string& path, std::string& message);
  bool Open(int32_t kind, const std::string& path) {
    std::string m;
    return Open(kind, path, m);
  }
  // Open with the kind guessed from the path.
  bool OpenPath(const std::string& path, std::string& message);
  bool OpenPath(const std::string& path) {
    std::string m;
    return OpenPath(path, m);
  }
  // Tries the folders above a library file (up to five levels) until the library opens.
  // Only a name of four hexadecimal digits (or one without extension) is followed.
  void LocateFrom(const std::string& filePath);

  void ClearCache() override;
  bool Analyse() override;
  std::string GetVersion() override { return version_; }
  bool LoadAll() override;
  bool LoadFiles(const std::vector<std::string>& names) override;
  MemoryStream* GetStream(std::string_view name) override;
  // nullptr when the library is not Valid; else GetStream.
  MemoryStream* GetStreamIfOpen(std::string_view name);

  // A file from the file system, outside the library; the caller owns it. None when the
  // file does not exist, or (with the reason in *error) when it cannot be read, is not a
  // regular file or is larger than any configuration.
  static std::unique_ptr<MemoryStream> ReadExternalFile(const std::string& fileName,
                                                        std::string* error = nullptr);
  // Adds the kind's extension to a name without any extension.
  static std::string WithExtension(std::string_view name, int kindIndex);
  // The first cached name with the same file name (letter case ignored), else name.
  std::string ResolveName(std::string_view name) const;
  // Cached names with exactly the kind's extension; loads the library first when the
  // cache is incomplete; nullopt when that load fails.
  std::optional<std::vector<std::string>> ListByKind(int kindIndex);
  bool IsLibraryFileName(std::string_view fileName) const;
  // False for a library file inside the archive library (or an unusable library).
  bool MayWrite(std::string_view fileName) const;
  // Appends to out each upper-case algorithm file name of names that no ".alg" file
  // of the library matches.
  void MissingAlgorithms(const std::vector<std::string>& names, std::vector<std::string>& out);

  // The path as given to the last Open.
  const std::string& GivenPath() const { return givenPath_; }
  // Archive-reader errors: shown through the hook and kept here.
  void SetMessageHook(LibraryMessageHook hook) { hook_ = std::move(hook); }
  const std::string& LastArchiveError() const { return lastError_; }

 private:
  void Reset();
  std::unique_ptr<LibraryLoaderCore> MakeLoader();
  void Report(const LibraryLoaderCore& loader);

  std::string givenPath_;
  int32_t loaderKind_ = -1;                    // the loader class chosen for Kind; -1 none
  std::unique_ptr<LibraryLoaderCore> loader_;  // only during one operation
  LibraryMessageHook hook_;
  std::string lastError_;
};

// The process-wide library. SharedLibrary() creates it on first use.
LibraryFiles& SharedLibrary();
// The instance if it exists, else nullptr.
LibraryFiles* SharedLibraryIfExists();
// Destroys the instance (at exit); a later SharedLibrary() makes a new one.
void ReleaseSharedLibrary();

}  // namespace ctl

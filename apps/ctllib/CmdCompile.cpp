// ctllib compile SRC DEST [--zip FILE]: builds the binary device library from its readable
// text form. SRC holds ALG/, MOD/ and TASK/ with one text file per library file
// (XXXX.alg.txt, XXXX.mod.txt, XXXX.tsk.txt) and version.txt (UTF-8). DEST receives the
// directory form (ALG, MOD, TASK, version.txt in Windows-1251); --zip also writes the zip
// form, with folder entries for ALG/, MOD/ and TASK/ as the library reader requires.
// Nothing is written when any source file has errors. DEST is replaced whole (built beside
// it, then renamed into place), so it may hold only what compile writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/LibraryText.h"
#include "library/Modul.h"
#include "model/TaskText.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace ctl::cli {
namespace {

// Compiles the text of one task file into .tsk bytes.
bool CompileTaskText(const std::string& text, std::string& bytes, std::vector<std::string>& errors) {
  return tsktext::CompileTask(text, bytes, errors);
}

struct Output {
  std::string folder;  // ALG, MOD, TASK
  std::string name;    // XXXX.alg
  std::string bytes;
};

// The sub-folder of dir with this name, letter case ignored; empty when none.
fs::path FindFolder(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory() && UpperUtf8(PathToUtf8(e.path().filename())) == name) return e.path();
  return {};
}

bool IsHex4(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// The zip form is written under a temporary name of its own beside the archive (never a
// name someone else may use, such as X.tmp) and renamed over it by Commit.
class ZipOutput {
 public:
  explicit ZipOutput(std::string zipPath) : zipPath_(std::move(zipPath)) {}
  ~ZipOutput() {
    if (!tmp_.empty()) RemoveFileUtf8(tmp_);
  }
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  bool Write(const std::string& version, const std::vector<Output>& outputs, std::string& error);
  bool Commit(std::string& error);

 private:
  std::string zipPath_, tmp_;
};

bool ZipOutput::Write(const std::string& version, const std::vector<Output>& outputs,
                      std::string& error) {
  std::string dir = ExtractFileDir(zipPath_);
  if (!dir.empty()) dir = IncludeTrailingSeparator(dir);
  std::random_device rd;
  zip_t* za = nullptr;
  int err = 0;
  for (int attempt = 0; attempt < 16 && !za; ++attempt) {
    std::string name = dir + "." + ExtractFileName(zipPath_) + ".tmp" + std::to_string(rd() % 1000000);
    za = zip_open(name.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (za) tmp_ = name;
    else if (err != ZIP_ER_EXISTS) break;
  }
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    error = zipPath_ + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return false;
  }
  // A fixed time stamp keeps the archive the same from build to build.
  const time_t stamp = 1577836800;  // 2020-01-01
  bool ok = true;
  auto addFile = [&](const std::string& name, const std::string& data) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src) return false;
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return false;
    }
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), stamp, 0);
    return true;
  };
  ok = ok && addFile("version.txt", version);
  for (const char* folder : {"ALG", "MOD", "TASK"}) {
    zip_int64_t idx = zip_dir_add(za, folder, ZIP_FL_ENC_UTF_8);
    ok = ok && idx >= 0;
    if (idx >= 0) zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), stamp, 0);
    for (auto& o : outputs)
      if (o.folder == folder) ok = ok && addFile(o.folder + "/" + o.name, o.bytes);
  }
  if (!ok || zip_close(za) != 0) {
    error = zipPath_ + ": " + zip_strerror(za);
    zip_discard(za);
    return false;
  }
  // An archive that was there keeps its permissions.
  struct stat st {};
#ifndef _WIN32  // no permission bits on Windows
  if (::stat(zipPath_.c_str(), &st) == 0) ::chmod(tmp_.c_str(), st.st_mode & 07777);
#endif
  return true;
}

bool ZipOutput::Commit(std::string& error) {
  if (!RenameOver(tmp_, zipPath_)) {
    error = zipPath_ + ": " + std::strerror(errno);
    return false;
  }
  tmp_.clear();
  return true;
}

// What in an existing output folder compile would not write itself (the folder is
// replaced whole, so anything else there would be lost); empty when nothing.
std::string ForeignEntry(const fs::path& dest) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dest, ec)) {
    const std::string name = PathToUtf8(e.path().filename());
    const std::string upper = UpperUtf8(name);
    std::error_code e2;
    if (upper == "VERSION.TXT" && e.is_regular_file(e2) && !e.is_symlink(e2)) continue;
    if ((upper == "ALG" || upper == "MOD" || upper == "TASK") && e.is_directory(e2) &&
        !e.is_symlink(e2)) {
      for (auto& f : fs::directory_iterator(e.path(), ec)) {
        const std::string rel = name + "/" + PathToUtf8(f.path().filename());
        if (!f.is_regular_file(e2) || f.is_symlink(e2) || !IsLibraryFilePath(rel)) return rel;
      }
      if (ec) return name;
      continue;
    }
    return name;
  }
  return ec ? PathToUtf8(dest) : std::string();
}

// Writes the directory form into a new folder beside dest and puts it in dest's place with
// one rename, so that dest is at every moment the old library or the new one, never a mix
// of both (a compile that is killed leaves the old library and a hidden folder).
bool InstallFolder(const std::string& dest, const std::string& version,
                   const std::vector<Output>& outputs, std::string& error) {
  // A link to the output folder stays a link; the folder it leads to is replaced.
  std::string target = ExcludeTrailingSeparator(dest);
  const bool existed = DirectoryExists(target);
  if (existed) target = RealPath(target);
  std::string parent = ExtractFileDir(target);
  if (parent.empty()) parent = ".";
  if (!existed && !ForceDirectories(parent)) {
    error = "не удалось создать папку '" + parent + "'";
    return false;
  }
  std::string tmpl = IncludeTrailingSeparator(parent) + "." + ExtractFileName(target) + ".new-XXXXXX";
  if (!MakeTempFolderUtf8(tmpl)) {
    error = "не удалось создать папку рядом с '" + target + "': " + std::strerror(errno);
    return false;
  }
  const std::string aside = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } cleanup{aside};
  for (const char* folder : {"ALG", "MOD", "TASK"}) {
    if (!MakeFolderUtf8(aside + "/" + folder)) {
      error = "не удалось создать папку '" + aside + "/" + folder + "': " + std::strerror(errno);
      return false;
    }
  }
  for (auto& o : outputs)
    if (!WriteFileAtomic(aside + "/" + o.folder + "/" + o.name, o.bytes, &error)) return false;
  if (!WriteFileAtomic(aside + "/version.txt", version, &error)) return false;
  // mkdtemp makes the folder private; it gets the old folder's permissions, or the usual.
  mode_t mode = 0777;
  struct stat st {};
  if (existed && ::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  ::chmod(aside.c_str(), mode);

  if (!existed) {
    if (!RenameOver(aside, target)) {
      error = "не удалось записать '" + target + "': " + std::strerror(errno);
      return false;
    }
    cleanup.dir.clear();
    return true;
  }
#ifndef _WIN32  // Windows has no exchange of two names: the move-aside below
  // Both names stay valid throughout: the exchange swaps them in one step.
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
    return true;  // the old library is now in aside and goes with the cleanup
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    error = "не удалось заменить '" + target + "': " + std::strerror(errno);
    return false;
  }
#endif
  // A file system without the exchange: the old folder is moved aside first, so that for a
  // moment there is no folder at all, but never a mixed one.
  std::string old = IncludeTrailingSeparator(parent) + "." + ExtractFileName(target) + ".old-XXXXXX";
  bool movedAside = MakeTempFolderUtf8(old);
#ifdef _WIN32  // a folder is not renamed over another, even an empty one
  movedAside = movedAside && RemoveFolderUtf8(old);
#endif
  if (!movedAside || !RenameOver(target, old)) {
    error = "не удалось заменить '" + target + "': " + std::strerror(errno);
    if (!old.empty()) RemoveFolderUtf8(old);
    return false;
  }
  if (!RenameOver(aside, target)) {
    error = "не удалось заменить '" + target + "': " + std::strerror(errno);
    RenameOver(old, target);
    return false;
  }
  cleanup.dir = old;
  return true;
}

// One text file (XXXX.alg.txt, .mod.txt or any NAME.tsk.txt, such as a user's
// configuration kept as text) compiled to one binary file.
int CompileOneFile(const fs::path& src, const fs::path& dest) {
  const std::string name = UpperUtf8(PathToUtf8(src.filename()));
  auto endsWith = [&](const char* tail) {
    const std::string t = tail;
    return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
  };
  std::string text, err, bytes;
  // The output replaces its file: written over its own source, it would destroy it.
  if (SameFile(PathToUtf8(src), PathToUtf8(dest))) {
    std::fprintf(stderr, "compile: '%s' - это сам исходный файл; ничего не записано\n",
                 PathToUtf8(dest).c_str());
    return kExitFailed;
  }
  if (!ReadFileBytes(PathToUtf8(src), text, &err, kMaxTextSourceSize)) {
    std::fprintf(stderr, "compile: %s\n", err.c_str());
    return kExitFailed;
  }
  std::vector<std::string> errors;
  bool ok = false;
  if (endsWith(".ALG.TXT")) {
    alg::AlgFileLayout layout;
    ok = libtext::ParseAlg(text, layout, errors);
    if (ok) bytes = alg::SerializeAlgFile(layout);
  } else if (endsWith(".MOD.TXT")) {
    mod::ModFileLayout layout;
    ok = libtext::ParseMod(text, layout, errors);
    if (ok) bytes = mod::SerializeModFile(layout);
  } else if (endsWith(".TSK.TXT")) {
    ok = CompileTaskText(text, bytes, errors);
  } else {
    std::fprintf(stderr, "compile: %s: a single file must be NAME.alg.txt, NAME.mod.txt or "
                 "NAME.tsk.txt\n", PathToUtf8(src).c_str());
    return kExitUsage;
  }
  if (!ok || !errors.empty()) {
    for (auto& e : errors) std::fprintf(stderr, "%s: %s\n", PathToUtf8(src).c_str(), e.c_str());
    if (errors.empty()) std::fprintf(stderr, "%s: не компилируется\n", PathToUtf8(src).c_str());
    return kExitFailed;
  }
  if (!WriteFileAtomic(PathToUtf8(dest), bytes, &err)) {
    std::fprintf(stderr, "compile: %s\n", err.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int RunCompile(const Args& args) {
  std::vector<std::string> pos;
  std::string zipPath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--zip" && i + 1 < args.size()) zipPath = args[++i];
    else if (args[i].rfind("--", 0) == 0) {
      std::fprintf(stderr, "compile: unexpected argument '%s'\n", args[i].c_str());
      return kExitUsage;
    } else pos.push_back(args[i]);
  }
  if (pos.size() != 2) {
    std::fprintf(stderr, "usage: ctllib compile SRC DEST [--zip FILE]\n"
                         "       ctllib compile FILE.tsk.txt FILE.tsk   (one file)\n");
    return kExitUsage;
  }
  const fs::path src = PathFromUtf8(pos[0]), dest = PathFromUtf8(pos[1]);
  if (FileExists(PathToUtf8(src))) return CompileOneFile(src, dest);
  if (!DirectoryExists(PathToUtf8(src))) {
    std::fprintf(stderr, "compile: source folder '%s' not found\n", PathToUtf8(src).c_str());
    return kExitFailed;
  }

  // The output folder is replaced whole: it must not hold the sources, nor anything that
  // compile did not write. The archive must not lie in the folder that is replaced.
  const std::string srcReal = RealPath(PathToUtf8(src));
  const std::string destReal = RealPath(PathToUtf8(dest));
  if (!destReal.empty()) {
    if (!DirectoryExists(destReal)) {
      std::fprintf(stderr, "compile: '%s' - не папка\n", PathToUtf8(dest).c_str());
      return kExitFailed;
    }
    if (PathWithin(srcReal, destReal)) {
      std::fprintf(stderr, "compile: папка вывода '%s' содержит исходный текст '%s'; ничего не записано\n",
                   PathToUtf8(dest).c_str(), PathToUtf8(src).c_str());
      return kExitFailed;
    }
    const std::string foreign = ForeignEntry(destReal);
    if (!foreign.empty()) {
      std::fprintf(stderr,
                   "compile: в папке вывода '%s' есть '%s', которого compile не пишет; папка "
                   "заменяется целиком - укажите новую или пустую папку\n",
                   PathToUtf8(dest).c_str(), foreign.c_str());
      return kExitFailed;
    }
  }
  if (!zipPath.empty()) {
    const std::string zipDirReal = RealPath(ExtractFileDir(PathToUtf8(fs::absolute(PathFromUtf8(zipPath)))));
    if (!destReal.empty() && PathWithin(zipDirReal, destReal)) {
      std::fprintf(stderr, "compile: архив '%s' не может лежать в папке вывода '%s'\n",
                   zipPath.c_str(), PathToUtf8(dest).c_str());
      return kExitFailed;
    }
  }

  std::vector<std::string> errors, warnings, sources;
  std::vector<Output> outputs;
  std::set<uint16_t> algNumbers;
  std::vector<std::pair<std::string, mod::ModFileLayout>> modules;

  struct Kind {
    const char* folder;
    const char* ext;
  };
  int missingFolders = 0;
  for (Kind k : {Kind{"ALG", "alg"}, Kind{"MOD", "mod"}, Kind{"TASK", "tsk"}}) {
    const fs::path dir = FindFolder(src, k.folder);
    if (dir.empty()) {
      warnings.push_back(PathToUtf8(src) + ": нет папки " + k.folder);
      ++missingFolders;
      continue;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file() && UpperUtf8(PathToUtf8(e.path().extension())) == ".TXT")
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::set<std::string> seen;
    for (auto& f : files) {
      const std::string fname = PathToUtf8(f.filename());
      const std::string base = fname.substr(0, fname.find('.'));
      const std::string where = std::string(k.folder) + "/" + fname;
      // XXXX.txt or XXXX.<ext>.txt
      const std::string middle = UpperUtf8(fname.substr(base.size()));
      if (!IsHex4(base) || (middle != ".TXT" && middle != "." + UpperUtf8(k.ext) + ".TXT")) {
        warnings.push_back(where + ": пропущен (имя не XXXX." + k.ext + ".txt)");
        continue;
      }
      const std::string outName = UpperUtf8(base) + "." + k.ext;
      if (!seen.insert(outName).second) {
        errors.push_back(where + ": второй исходный файл для " + outName);
        continue;
      }
      std::string text, err;
      sources.push_back(PathToUtf8(f));
      if (!ReadFileBytes(PathToUtf8(f), text, &err, kMaxTextSourceSize)) {
        errors.push_back(where + ": " + err);
        continue;
      }
      std::vector<std::string> fileErrors;
      std::string bytes;
      const uint16_t fileNumber = static_cast<uint16_t>(std::stoul(base, nullptr, 16));
      if (k.ext == std::string("alg")) {
        alg::AlgFileLayout layout;
        if (libtext::ParseAlg(text, layout, fileErrors)) {
          bytes = alg::SerializeAlgFile(layout);
          const uint16_t n = LeU16(&layout.header[alg::kHdrNumber]);
          algNumbers.insert(fileNumber);
          if (n != fileNumber)
            warnings.push_back(where + ": номер алгоритма " + IntToHex(n, 4) + " не совпадает с именем файла");
        }
      } else if (k.ext == std::string("mod")) {
        mod::ModFileLayout layout;
        if (libtext::ParseMod(text, layout, fileErrors)) {
          bytes = mod::SerializeModFile(layout);
          const uint16_t n = LeU16(&layout.header[mod::kHdrNumber]);
          if (n != fileNumber)
            warnings.push_back(where + ": номер модуля " + IntToHex(n, 4) + " не совпадает с именем файла");
          modules.emplace_back(where, layout);
        }
      } else {
        CompileTaskText(text, bytes, fileErrors);
      }
      for (auto& e : fileErrors) errors.push_back(where + ": " + e);
      if (fileErrors.empty()) outputs.push_back({k.folder, outName, std::move(bytes)});
    }
  }
  // Every algorithm a module lists should be in the library.
  for (auto& [where, layout] : modules)
    for (auto& e : layout.entries)
      if (!algNumbers.count(LeU16(&e[mod::kEntAlgorithm])))
        warnings.push_back(where + ": нет алгоритма " + IntToHex(LeU16(&e[mod::kEntAlgorithm]), 4));

  std::string version;
  {
    std::string text, err;
    const fs::path vp = src / "version.txt";
    sources.push_back(PathToUtf8(vp));
    if (ReadFileBytes(PathToUtf8(vp), text, &err, kMaxSettingsFileSize)) version = Utf8ToCp1251(text);
    else warnings.push_back("version.txt: " + err);
  }

  // A folder with none of the library folders is a wrong path (library/ALG for library):
  // compiling it would replace an existing library and zip with an empty one.
  if (!zipPath.empty())
    for (auto& f : sources)
      if (SameFile(f, zipPath)) errors.push_back(zipPath + ": архив - это исходный файл " + f);
  if (missingFolders == 3)
    errors.push_back(PathToUtf8(src) + ": нет папок ALG, MOD и TASK - это не исходный текст библиотеки");
  for (auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (!errors.empty()) {
    for (auto& e : errors) std::fprintf(stderr, "error: %s\n", e.c_str());
    std::fprintf(stderr, "compile: %zu error(s), nothing written\n", errors.size());
    return kExitFailed;
  }

  // Both forms are written aside first; the archive is renamed into place only when the
  // folder is in place too.
  std::string err;
  std::optional<ZipOutput> zip;
  if (!zipPath.empty()) {
    zip.emplace(zipPath);
    if (!zip->Write(version, outputs, err)) {
      std::fprintf(stderr, "compile: %s\n", err.c_str());
      return kExitFailed;
    }
  }
  if (!InstallFolder(PathToUtf8(dest), version, outputs, err)) {
    std::fprintf(stderr, "compile: %s\n", err.c_str());
    return kExitFailed;
  }
  if (zip && !zip->Commit(err)) {
    std::fprintf(stderr, "compile: %s\n", err.c_str());
    return kExitFailed;
  }
  size_t counts[3] = {0, 0, 0};
  for (auto& o : outputs) ++counts[o.folder == "ALG" ? 0 : o.folder == "MOD" ? 1 : 2];
  std::printf("compiled %zu algorithm(s), %zu module(s), %zu task file(s) into %s%s%s\n", counts[0],
              counts[1], counts[2], PathToUtf8(dest).c_str(), zipPath.empty() ? "" : " and ",
              zipPath.c_str());
  return kExitOk;
}

CliCommand compileCommand("compile", "compile SRC DEST [--zip FILE]",
                          "build the binary library (directory and zip) from its text form; or one text file",
                          RunCompile);

}  // namespace
}  // namespace ctl::cli

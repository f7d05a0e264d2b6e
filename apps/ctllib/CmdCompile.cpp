// ctllib compile SRC DEST [--zip FILE]: builds the binary device library from its readable
// text form. SRC holds ALG/, MOD/ and TASK/ with one text file per library file
// (XXXX.alg.txt, XXXX.mod.txt, XXXX.tsk.txt) and version.txt (UTF-8). DEST receives the
// directory form (ALG, MOD, TASK, version.txt in Windows-1251); --zip also writes the zip
// form, with folder entries for ALG/, MOD/ and TASK/ as the library reader requires.
// Nothing is written when any source file has errors.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/LibraryText.h"
#include "library/Modul.h"
#include "model/TaskText.h"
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
    if (e.is_directory() && UpperUtf8(e.path().filename().string()) == name) return e.path();
  return {};
}

bool IsHex4(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// Writes the zip form through a temporary file beside it and a rename.
bool WriteZip(const std::string& zipPath, const std::string& version,
              const std::vector<Output>& outputs, std::string& error) {
  const std::string tmp = zipPath + ".tmp";
  std::remove(tmp.c_str());
  int err = 0;
  zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    error = zipPath + ": " + zip_error_strerror(&ze);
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
  if (!ok) {
    error = zipPath + ": " + zip_strerror(za);
    zip_discard(za);
    std::remove(tmp.c_str());
    return false;
  }
  if (zip_close(za) != 0) {
    error = zipPath + ": " + zip_strerror(za);
    zip_discard(za);
    std::remove(tmp.c_str());
    return false;
  }
  std::error_code ec;
  fs::rename(tmp, zipPath, ec);
  if (ec) {
    error = zipPath + ": " + ec.message();
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// One text file (XXXX.alg.txt, .mod.txt or any NAME.tsk.txt, such as a user's
// configuration kept as text) compiled to one binary file.
int CompileOneFile(const fs::path& src, const fs::path& dest) {
  const std::string name = UpperUtf8(src.filename().string());
  auto endsWith = [&](const char* tail) {
    const std::string t = tail;
    return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
  };
  std::string text, err, bytes;
  if (!ReadFileBytes(src.string(), text, &err, kMaxTextSourceSize)) {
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
                 "NAME.tsk.txt\n", src.string().c_str());
    return kExitUsage;
  }
  if (!ok || !errors.empty()) {
    for (auto& e : errors) std::fprintf(stderr, "%s: %s\n", src.string().c_str(), e.c_str());
    if (errors.empty()) std::fprintf(stderr, "%s: не компилируется\n", src.string().c_str());
    return kExitFailed;
  }
  if (!WriteFileAtomic(dest.string(), bytes, &err)) {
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
  const fs::path src = pos[0], dest = pos[1];
  if (FileExists(src.string())) return CompileOneFile(src, dest);
  if (!DirectoryExists(src.string())) {
    std::fprintf(stderr, "compile: source folder '%s' not found\n", src.string().c_str());
    return kExitFailed;
  }

  std::vector<std::string> errors, warnings;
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
      warnings.push_back(src.string() + ": нет папки " + k.folder);
      ++missingFolders;
      continue;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file() && UpperUtf8(e.path().extension().string()) == ".TXT")
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::set<std::string> seen;
    for (auto& f : files) {
      const std::string fname = f.filename().string();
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
      if (!ReadFileBytes(f.string(), text, &err, kMaxTextSourceSize)) {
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
    if (ReadFileBytes(vp.string(), text, &err, kMaxSettingsFileSize)) version = Utf8ToCp1251(text);
    else warnings.push_back("version.txt: " + err);
  }

  // A folder with none of the library folders is a wrong path (library/ALG for library):
  // compiling it would replace an existing library and zip with an empty one.
  if (missingFolders == 3)
    errors.push_back(src.string() + ": нет папок ALG, MOD и TASK - это не исходный текст библиотеки");
  for (auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  if (!errors.empty()) {
    for (auto& e : errors) std::fprintf(stderr, "error: %s\n", e.c_str());
    std::fprintf(stderr, "compile: %zu error(s), nothing written\n", errors.size());
    return kExitFailed;
  }

  // The directory form; library files left from an earlier compile are removed.
  std::string err;
  for (const char* folder : {"ALG", "MOD", "TASK"}) {
    const fs::path dir = dest / folder;
    if (!ForceDirectories(dir.string())) {
      std::fprintf(stderr, "compile: cannot create '%s'\n", dir.string().c_str());
      return kExitFailed;
    }
    std::set<std::string> now;
    for (auto& o : outputs)
      if (o.folder == folder) now.insert(o.name);
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
      const std::string rel = std::string(folder) + "/" + e.path().filename().string();
      if (e.is_regular_file() && IsLibraryFilePath(rel) && !now.count(e.path().filename().string()))
        fs::remove(e.path(), ec);
    }
  }
  for (auto& o : outputs) {
    const fs::path p = dest / o.folder / o.name;
    if (!WriteFileAtomic(p.string(), o.bytes, &err)) {
      std::fprintf(stderr, "compile: %s\n", err.c_str());
      return kExitFailed;
    }
  }
  if (!WriteFileAtomic((dest / "version.txt").string(), version, &err)) {
    std::fprintf(stderr, "compile: %s\n", err.c_str());
    return kExitFailed;
  }
  if (!zipPath.empty() && !WriteZip(zipPath, version, outputs, err)) {
    std::fprintf(stderr, "compile: %s\n", err.c_str());
    return kExitFailed;
  }
  size_t counts[3] = {0, 0, 0};
  for (auto& o : outputs) ++counts[o.folder == "ALG" ? 0 : o.folder == "MOD" ? 1 : 2];
  std::printf("compiled %zu algorithm(s), %zu module(s), %zu task file(s) into %s%s%s\n", counts[0],
              counts[1], counts[2], dest.string().c_str(), zipPath.empty() ? "" : " and ",
              zipPath.c_str());
  return kExitOk;
}

CliCommand compileCommand("compile", "compile SRC DEST [--zip FILE]",
                          "build the binary library (directory and zip) from its text form; or one text file",
                          RunCompile);

}  // namespace
}  // namespace ctl::cli

// ctllib info: open a device library as the configurator does and describe it.
// ctllib cat: print one file of a library as the library hands it out.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "library/LibraryFiles.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// What we say when the library refuses without a text of its own.
constexpr const char* kNotALibrary =
    "не загружена RE-D9: по указанному пути нет библиотеки (каталогов ALG, MOD и TASK) "
    "или архив не является библиотекой";

// Any kind other than kLibraryZip is named "dir".
const char* KindName(int32_t kind) {
  return kind == kLibraryZip ? "zip" : "dir";
}

// Opens path (kind -1: guessed from the path). Archive errors are collected.
bool OpenLibrary(LibraryFiles& lib, const std::string& path, int kind, std::string& message,
                 std::vector<std::string>& errors) {
  // Every text the library reports, during the open here and during a later LoadAll or GetStream,
  // is appended to errors, so the callers can print archive errors and pick a message from them.
  lib.SetMessageHook([&errors](const std::string& t) { errors.push_back(t); });
  bool ok = kind < 0 ? lib.OpenPath(path, message) : lib.Open(kind, path, message);
  // The failure message comes from the library first, else the last collected error, else
  // kNotALibrary.
  if (!ok && message.empty()) message = errors.empty() ? kNotALibrary : errors.back();
  return ok;
}

// Takes one positional PATH plus the options, opens and fully loads the library, and prints it as
// JSON or text. It returns kExitUsage for a bad command line and kExitFailed when the library
// cannot be opened or read.
int RunInfo(const Args& args) {
  std::string path;
  int kind = -1;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--kind" && i + 1 < args.size()) {
      std::string k = args[++i];
      if (k == "zip")
        kind = kLibraryZip;
      else if (k == "dir")
        kind = kLibraryDir;
      else {
        std::fprintf(stderr, "ctllib info: --kind must be zip or dir\n");
        return kExitUsage;
      }
    } else if (args[i].rfind("--", 0) == 0 || !path.empty()) {
      std::fprintf(stderr, "usage: ctllib info PATH [--kind zip|dir] [--json]\n");
      return kExitUsage;
    } else {
      path = args[i];
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: ctllib info PATH [--kind zip|dir] [--json]\n");
    return kExitUsage;
  }

  LibraryFiles lib;
  std::string message;
  std::vector<std::string> errors;
  // kind stays -1 unless --kind was given, so OpenLibrary guesses zip or folder from the path.
  bool valid = OpenLibrary(lib, path, kind, message, errors);
  std::vector<std::string> files;
  if (valid) {
    // LoadAll reads every file. The listed names are the cache's keys, so a library that opens but
    // cannot be read is reported invalid, with the last collected error as its message.
    if (lib.LoadAll()) {
      for (auto& e : lib.Cache()) files.push_back(e.first);
    } else {
      valid = false;
      message = errors.empty() ? "не удалось прочитать файлы библиотеки" : errors.back();
    }
  }
  // The version is read even for an invalid library, so the output always has a version field.
  std::string version = Cp1251ToUtf8(lib.GetVersion());

  if (json) {
    std::string out =
        "{\"path\":" + JsonString(path) + ",\"valid\":" + (valid ? "true" : "false") +
        ",\"kind\":" + JsonString(KindName(lib.Kind())) + ",\"root\":" + JsonString(lib.Path()) +
        ",\"version\":" + JsonString(version) + ",\"fileCount\":" + std::to_string(lib.FileCount());
    // The message key appears only when invalid; files and errors are always present, possibly as
    // empty arrays.
    if (!valid) out += ",\"message\":" + JsonString(message);
    out += ",\"files\":[";
    // The comma goes before every element except the first, so ["a","b"] comes out as "a","b".
    for (size_t i = 0; i < files.size(); ++i) out += (i ? "," : "") + JsonString(files[i]);
    out += "],\"errors\":[";
    for (size_t i = 0; i < errors.size(); ++i) out += (i ? "," : "") + JsonString(errors[i]);
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
  } else {
    std::printf("library:  %s\n", path.c_str());
    std::printf("valid:    %s\n", valid ? "yes" : "no");
    std::printf("kind:     %s\n", KindName(lib.Kind()));
    std::printf("root:     %s\n", lib.Path().c_str());
    std::string shown = Trim(version);
    std::printf("version:  %s\n", shown.empty() ? "(none)" : shown.c_str());
    std::printf("files:    %d\n", lib.FileCount());
    for (auto& f : files) std::printf("  %s\n", f.c_str());
    // The failure text goes to stderr so that stdout keeps only the description.
    if (!valid) std::fprintf(stderr, "ctllib info: %s\n", message.c_str());
  }
  return valid ? kExitOk : kExitFailed;
}

int RunCat(const Args& args) {
  // Exactly PATH and NAME; the kind is always guessed from PATH.
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: ctllib cat PATH NAME\n");
    return kExitUsage;
  }
  LibraryFiles lib;
  std::string message;
  std::vector<std::string> errors;
  if (!OpenLibrary(lib, args[0], -1, message, errors)) {
    std::fprintf(stderr, "ctllib cat: %s\n", message.c_str());
    return kExitFailed;
  }
  MemoryStream* s = lib.GetStream(args[1]);
  if (!s) {
    // A file the archive holds but cannot unpack has its error above: saying it is not
    // there as well would contradict it.
    bool damaged = false;
    for (auto& e : errors) {
      std::fprintf(stderr, "ctllib cat: %s\n", e.c_str());
      // An error counts as this file's when it contains the name in parentheses, compared
      // case-insensitively. For example, NAME alg/x.ini matches an error text holding
      // "(ALG/X.INI)".
      damaged |= UpperUtf8(e).find("(" + UpperUtf8(args[1]) + ")") != std::string::npos;
    }
    if (!damaged)
      std::fprintf(stderr, "ctllib cat: файл \"%s\" не найден в библиотеке\n", args[1].c_str());
    return kExitFailed;
  }
  const std::string& bytes = s->Data();
  // An empty file writes nothing and succeeds. A short write fails the command.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    return kExitFailed;
  // The flush is checked too, so an output error that shows up only on flushing still gives
  // kExitFailed.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// These namespace-scope objects are built at static initialisation; CliCommand receives the
// command's name, usage, description and handler.
CliCommand infoCommand("info", "info PATH [--kind zip|dir] [--json]",
                       "open a library (folder or zip) and describe it", RunInfo);
CliCommand catCommand("cat", "cat PATH NAME", "write one library file to stdout", RunCat);

}  // namespace
}  // namespace ctl::cli

// ctllib dump FILE [--json]: prints a library file (.alg, .mod, .tsk) in its readable text
// form, every field included, so that it can be reviewed, diffed and compiled back.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "library/Algoritms.h"
#include "library/LibraryText.h"
#include "library/Modul.h"
#include "model/TaskText.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// The task-file branch: fills doc from the bytes of a .tsk file; text values are recognised
// through the library the file lies in (or the one already open).
bool DumpTask(const std::string& path, const std::string& bytes, libtext::Document& doc,
              std::vector<std::string>& findings, bool& damaged) {
  tsk::TaskFileLayout layout = tsktext::SplitForPrint(bytes, path, findings);
  damaged = !layout.complete;
  doc = tsktext::TaskDocument(layout);
  return true;
}

int RunDump(const Args& args) {
  std::string path;
  bool json = false;
  for (auto& a : args) {
    if (a == "--json") json = true;
    else if (path.empty() && a.rfind("--", 0) != 0) path = a;
    else {
      std::fprintf(stderr, "dump: unexpected argument '%s'\n", a.c_str());
      return kExitUsage;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: ctllib dump FILE [--json]\n");
    return kExitUsage;
  }
  const std::string ext = UpperUtf8(ExtractFileExt(path));
  if (ext != ".ALG" && ext != ".MOD" && ext != ".TSK") {
    std::fprintf(stderr, "dump: '%s' is not a library file (.alg, .mod, .tsk)\n", path.c_str());
    return kExitUsage;
  }
  std::string bytes, error;
  if (!ReadFileBytes(path, bytes, &error)) {
    std::fprintf(stderr, "dump: %s\n", error.c_str());
    return kExitFailed;
  }
  libtext::Document doc;
  std::vector<std::string> findings;
  bool damaged = false;
  if (ext == ".ALG") {
    alg::AlgFileLayout layout = alg::ParseAlgFile(bytes, true, &findings);
    damaged = !layout.complete;
    doc = libtext::AlgDocument(layout);
  } else if (ext == ".MOD") {
    mod::ModFileLayout layout = mod::ParseModFile(bytes, &findings);
    damaged = !layout.complete;
    doc = libtext::ModDocument(layout);
  } else if (ext == ".TSK") {
    if (!DumpTask(path, bytes, doc, findings, damaged)) {
      std::fprintf(stderr, "dump: task files cannot be printed by this build\n");
      return kExitFailed;
    }
  } else {
    std::fprintf(stderr, "dump: '%s' is not a library file (.alg, .mod, .tsk)\n", path.c_str());
    return kExitUsage;
  }
  doc.comments.insert(doc.comments.begin(), ExtractFileName(path) + " (" +
                                                std::to_string(bytes.size()) + " байт)");
  for (auto& f : findings) doc.comments.push_back("! " + f);
  const std::string out = json ? libtext::RenderJson(doc) : libtext::Render(doc);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return damaged ? kExitFailed : kExitOk;
}

CliCommand dumpCommand("dump", "dump FILE [--json]",
                       "print a library file (.alg, .mod, .tsk) as readable text", RunDump);

}  // namespace
}  // namespace ctl::cli

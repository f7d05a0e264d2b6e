// ctllib dump FILE [--lib PATH] [--json]: prints a library file (.alg, .mod, .tsk) in its
// readable text form, every field included, so that it can be reviewed, diffed and
// compiled back. A task file is split into records with the algorithms of its module (text
// values span several records): the library is PATH, else the one the file lies in, else the
// RE-D9 library in the data folder (ProgramDataDir). Exit status 1 when the file is damaged, including bytes
// left over after its last record (then the split cannot be trusted).
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "LibraryChoice.h"
#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/LibraryText.h"
#include "library/Modul.h"
#include "model/TaskText.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// The task-file branch: fills doc from the bytes of a .tsk file; text values are recognised
// through the library opened for it.
void DumpTask(const std::string& path, const std::string& bytes, libtext::Document& doc,
              std::vector<std::string>& findings, bool& damaged) {
  tsk::TaskFileLayout layout = tsktext::SplitForPrint(bytes, path, findings);
  damaged = !layout.complete || !layout.trailing.empty();
  if (layout.complete && !layout.trailing.empty())
    findings.push_back("лишние байты в конце файла: " + std::to_string(layout.trailing.size()));
  doc = tsktext::TaskDocument(layout);
}

int RunDump(const Args& args) {
  std::string path, libPath;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") json = true;
    else if (a == "--lib" && i + 1 < args.size()) libPath = args[++i];
    else if (path.empty() && a.rfind("--", 0) != 0) path = a;
    else {
      std::fprintf(stderr, "dump: unexpected argument '%s'\n", a.c_str());
      return kExitUsage;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: ctllib dump FILE [--lib PATH] [--json]\n");
    return kExitUsage;
  }
  const std::string ext = UpperUtf8(ExtractFileExt(path));
  if (ext != ".ALG" && ext != ".MOD" && ext != ".TSK") {
    std::fprintf(stderr, "dump: '%s' is not a library file (.alg, .mod, .tsk)\n", path.c_str());
    return kExitUsage;
  }
  std::string bytes, error;
  const uint64_t cap = ext == ".TSK" ? kMaxTaskFileSize : kLibraryMaxItemSize;
  if (!ReadFileBytes(path, bytes, &error, cap)) {
    std::fprintf(stderr, "dump: %s\n", error.c_str());
    return kExitFailed;
  }
  libtext::Document doc;
  std::vector<std::string> findings;
  bool damaged = false;
  if (ext == ".ALG") {
    alg::AlgFileLayout layout = alg::ParseAlgFile(bytes, true, &findings);
    damaged = !layout.complete || !layout.trailing.empty();
    doc = libtext::AlgDocument(layout);
  } else if (ext == ".MOD") {
    mod::ModFileLayout layout = mod::ParseModFile(bytes, &findings);
    damaged = !layout.complete || !layout.trailing.empty();
    doc = libtext::ModDocument(layout);
  } else if (ext == ".TSK") {
    // Without the algorithms a text value's records cannot be told apart; a library named
    // with --lib must open, and without one the file is split as far as it goes.
    std::string message;
    if (!OpenLibraryFor(path, libPath, message)) {
      if (!libPath.empty()) {
        std::fprintf(stderr, "dump: %s\n", message.c_str());
        return kExitFailed;
      }
    }
    DumpTask(path, bytes, doc, findings, damaged);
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

CliCommand dumpCommand("dump", "dump FILE [--lib PATH] [--json]",
                       "print a library file (.alg, .mod, .tsk) as readable text", RunDump);

}  // namespace
}  // namespace ctl::cli

// Fuzz target for the uninstall description: the parser, then a whole silent and a whole
// asking removal run on an in-memory system, so every section's entries are split and
// acted on. Nothing here touches a real file or process.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "uninstall/CommandLine.h"
#include "uninstall/Description.h"
#include "uninstall/Uninstaller.h"

namespace {

using namespace ctl::uninstall;
using ctl::Answer;

// Every query is decided by words inside the path rather than by files, so fuzzed paths reach each
// branch. "exists" or "dir" make things present, "locked" blocks delete and copy, "ro" marks
// read-only and "empty" marks an empty folder.
class TMemorySystem : public TSystem {
 public:
  // Paths deleted or removed so far stop counting as present.
  std::set<std::string> gone;
  std::map<std::string, std::string> registry;

  static bool Has(const std::string& p, const char* word) { return p.find(word) != std::string::npos; }
  char PathDelimiter() const override { return '/'; }
  bool FileExists(const std::string& p) override { return Has(p, "exists") && !gone.count(p); }
  bool DirectoryExists(const std::string& p) override { return Has(p, "dir") && !gone.count(p); }
  // A delete succeeds only the first time for a given path, so a second delete of the same path
  // fails.
  bool DeleteFile(const std::string& p) override { return !Has(p, "locked") && gone.insert(p).second; }
  bool IsReadOnly(const std::string& p) override { return Has(p, "ro"); }
  bool MakeWritable(const std::string&) override { return true; }
  bool CopyFile(const std::string&, const std::string& to) override { return !Has(to, "locked"); }
  bool RemoveDirectory(const std::string& p) override { return gone.insert(p).second; }
  bool IsDirectoryEmpty(const std::string& p) override { return Has(p, "empty"); }
  std::vector<TDirEntry> ListDirectory(const std::string& p) override {
    // Any folder lists the same three entries, one of each kind.
    return {{"dir", TEntryKind::Directory}, {"exists.ro", TEntryKind::File}, {"link", TEntryKind::Link}};
  }
  // Empty, relative and root paths count as protected.
  bool IsProtectedFolder(const std::string& p) override { return p.empty() || p[0] != '/' || p == "/"; }
  bool ReadFile(const std::string&, std::string& b) override { return b.clear(), true; }
  // Writing fails for any path that contains the digit 3, so write failures occur for some fuzzed
  // paths.
  bool WriteTextLines(const std::string& p, const std::vector<std::string>&) override { return !Has(p, "3"); }
  bool DeleteIniValue(const std::string&, const std::string&, const std::string& k) override { return !k.empty(); }
  // Only absolute paths containing "dir" resolve, and they resolve unchanged; all others resolve
  // to an empty string.
  std::string ResolvePath(const std::string& p) override { return !p.empty() && p[0] == '/' && Has(p, "dir") ? p : ""; }
  std::set<int> ended;
  std::vector<TProcess> Processes() override {
    std::vector<TProcess> all;
    // The fixed list varies the case, folder and extension of the same program name. Pids already
    // ended drop out of later lists.
    const TProcess known[] = {{1, "/mem/dir/run.exe"}, {2, "/mem/dir/sub/RUN.EXE"}, {3, "/elsewhere/run.exe"},
                              {4, "/mem/dir/run"}};
    for (const TProcess& p : known)
      if (!ended.count(p.pid)) all.push_back(p);
    return all;
  }
  void Terminate(const std::vector<TProcess>& ps) override {
    for (const TProcess& p : ps) ended.insert(p.pid);
  }
  TStartResult StartProgram(const TStartRequest& r, const std::function<void()>& pump) override {
    // Parameters also go through the splitter, so fuzzed command lines reach it.
    SplitParameters(r.parameters);
    if (pump) pump();
    // A file whose name contains "fail" does not start. The exit code is the name's length mod 7,
    // e.g. /mem/a.sh has 9 characters and gives 2.
    return {!Has(r.file, "fail"), static_cast<int>(r.file.size() % 7)};
  }
  bool OpenDefault(const std::string&, TWindowState) override { return true; }
  TStartResult RunCommandInterpreter(const std::string&, const std::function<void()>&) override { return {true, 0}; }
  bool IsAdministrator() override { return true; }
  std::string TempDir() override { return "/mem/tmp"; }
  std::string SystemDir() override { return "/mem/sys"; }
  void Sleep(int) override {}
  static std::string K(const TRegKey& k) {
    // The key string joins the root number, the view number and the path. Values are stored under
    // that string plus "=" and the value name.
    return std::to_string(static_cast<int>(k.root)) + std::to_string(static_cast<int>(k.view)) + k.path;
  }
  bool RegKeyExists(const TRegKey& k) override { return !Has(k.path, "absent"); }
  bool RegValueExists(const TRegKey& k, const std::string& n) override { return registry.count(K(k) + "=" + n) > 0; }
  bool RegReadString(const TRegKey& k, const std::string& n, std::string& v) override {
    auto it = registry.find(K(k) + "=" + n);
    // A missing value still reads as success, returning a list that holds empty items, so
    // list-editing code has something to split.
    v = it == registry.end() ? ";a;;b;" : it->second;
    return true;
  }
  bool RegWriteString(const TRegKey& k, const std::string& n, const std::string& v) override {
    registry[K(k) + "=" + n] = v;
    return true;
  }
  bool RegDeleteValue(const TRegKey& k, const std::string& n) override { return registry.erase(K(k) + "=" + n) > 0; }
  bool RegDeleteKey(const TRegKey&) override { return true; }
  bool RegMoveKey(const TRegKey&, const std::string&) override { return true; }
  // The undo results differ by kind: nothing to undo, done and failed are each returned by some
  // call.
  TUndoResult RemoveFont(const std::string&) override { return TUndoResult::NothingToUndo; }
  TUndoResult UnregisterComServer(const std::string&, const std::function<void()>&) override {
    return TUndoResult::Done;
  }
  TUndoResult UnregisterAssembly(const std::string&, const std::string&, const std::function<void()>&) override {
    return TUndoResult::Failed;
  }
  TUndoResult UnregisterTypeLibrary(const std::string&) override { return TUndoResult::Done; }
  TUndoResult SetWallpaper(const std::string&) override { return TUndoResult::Done; }
  void BroadcastSettingChange(const std::string&) override {}
  void BroadcastFontChange() override {}
  bool DisableFsRedirection() override { return true; }
  void RestoreFsRedirection() override {}
  // Restart reports failure.
  bool Restart() override { return false; }
  std::string ScriptExtension() const override { return ".sh"; }
  std::vector<std::string> SelfDeleteScript(const std::vector<std::string>& files) override {
    std::vector<std::string> l;
    // Each file is shell-quoted as its own line.
    for (const auto& f : files) l.push_back(ShellQuote(f));
    return l;
  }
  bool StartScript(const std::string&, const std::string&) override { return true; }
};

// Answers that never loop: cancel, ignore, no.
class TQuietUi : public TUninstallUi {
 public:
  Answer MessageBox(std::string_view, std::string_view, TBoxIcon, TBoxButtons b, Answer, bool) override {
    // The answer depends only on the buttons: Cancel, Ignore, Yes or Ok. Retry is never returned.
    switch (b) {
      case TBoxButtons::OkCancel: return Answer::Cancel;
      case TBoxButtons::AbortRetryIgnore: return Answer::Ignore;
      case TBoxButtons::YesNo: return Answer::Yes;
      default: return Answer::Ok;
    }
  }
  void ShowProgressWindow(bool) override {}
  void SetTitle(std::string_view) override {}
  void SetProgress(int p) override {
    // A progress value outside 0 to 100 traps, which the fuzzer reports as a crash.
    if (p < 0 || p > 100) __builtin_trap();
  }
  void Pump() override {}
  void CloseWindow() override {}
  void Report(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TDescription d = TDescription::Parse(bytes);
  // Each value of these four sections goes through every splitter and the key parser on its own,
  // apart from the removal runs.
  for (const char* s : {"ExecAtUninstallStart", "ExecBeforeUninstall", "Files", "RegistryKeys"})
    for (const auto& [k, v] : d.Entries(s)) {
      SplitEntry(v);
      SplitCommandLine(v);
      ExpandMessage(v, "0");
      TRegKey key;
      ParseRegistryKey(v, true, key);
    }
  for (bool silent : {true, false}) {
    // Each mode gets a fresh system and UI, so deletions and ended processes from the first run do
    // not carry into the second.
    TMemorySystem sys;
    TQuietUi ui;
    TUninstaller u(sys, ui, d, "/mem/tmp/Uninstall", "/mem/tmp/Uninstall.ini", silent);
    // The start section runs before the removal.
    u.RunExecSection("ExecAtUninstallStart");
    u.RunRemoval();
  }
  return 0;
}

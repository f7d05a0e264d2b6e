// Test doubles for the uninstaller: a system with real files, folders, INI values and
// registry store inside a temporary tree but scripted processes, starts, rights and
// scripts; and a scripted window.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "uninstall/PosixSystem.h"
#include "uninstall/UninstallUi.h"

namespace ctl::uninstall::test {

// A temporary folder removed at the end; TMPDIR, CTL_APPDATA and HOME point into it so that
// nothing reaches the real home or the real temporary folder.
class TTempTree {
 public:
  // The root comes from CTL_TEST_TMP when it is set and not empty, else /tmp. mkdtemp replaces the
  // trailing six X characters in place, so it needs the writable, NUL-terminated copy built below
  // rather than the string's own buffer.
  TTempTree() {
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string b = base && *base ? base : "/tmp";
    std::filesystem::create_directories(b);
    std::string tmpl = b + "/uninstall-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* d = ::mkdtemp(buf.data());
    EXPECT_NE(d, nullptr);
    // If mkdtemp fails, the test is marked failed but goes on with this fixed root path instead of
    // stopping.
    root_ = d ? d : "/nonexistent-test-root";
    for (const char* sub : {"tmp", "appdata", "home", "inst"}) std::filesystem::create_directories(root_ + "/" + sub);
    // Each old value is saved before it is overwritten so the destructor can put it back.
    Save("TMPDIR"), Save("CTL_APPDATA"), Save("HOME");
    ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    ::setenv("CTL_APPDATA", (root_ + "/appdata").c_str(), 1);
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  ~TTempTree() {
    for (auto& [k, v] : saved_) {
      // A variable that was not set before the tree existed is unset again rather than set to an
      // empty string.
      if (v.second) ::setenv(k.c_str(), v.first.c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    // Errors go into ec and are ignored, so clean-up never throws from the destructor.
    std::error_code ec;
    // Read-only folders left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string Tmp() const { return root_ + "/tmp"; }
  std::string Inst() const { return root_ + "/inst"; }
  // Ends with a slash because callers append to it directly, as the TTestSystem constructor does
  // with its registry folder.
  std::string AppData() const { return root_ + "/appdata/"; }

  // Missing parent folders are created first. A failed write ends only this call through
  // ASSERT_TRUE and marks the test failed, while the calling test body goes on.
  void Write(const std::string& rel, const std::string& bytes) const {
    std::string p = Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    ASSERT_TRUE(WriteFileAtomic(p, bytes));
  }
  bool Exists(const std::string& rel) const {
    struct stat st{};
    // lstat is used so that a link counts as present even when its target is gone.
    return ::lstat(Path(rel).c_str(), &st) == 0;
  }
  std::string Read(const std::string& rel) const {
    std::string b;
    ReadFileBytes(Path(rel), b);
    return b;
  }
  // Every path below the root (links not followed), for "nothing else was touched".
  std::set<std::string> Snapshot() const {
    std::set<std::string> out;
    // Entries are stored relative to the root, e.g. root/inst/a becomes inst/a. This iterator form
    // throws on an unreadable folder instead of skipping it.
    for (auto& e : std::filesystem::recursive_directory_iterator(root_))
      out.insert(e.path().string().substr(root_.size() + 1));
    return out;
  }

 private:
  // Both the value and whether the variable existed are kept, because an empty value and an unset
  // variable are restored differently.
  void Save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_[name] = {v ? v : "", v != nullptr};
  }
  std::string root_;
  std::map<std::string, std::pair<std::string, bool>> saved_;
};

class TTestSystem : public TPosixSystem {
 public:
  // The registry store lives under the tree's app-data folder, so registry writes also land inside
  // the tree.
  explicit TTestSystem(const TTempTree& tree) : TPosixSystem(tree.AppData() + "Tesmar/registry/"), tree_(tree) {}

  // --- scripted processes: the executables of running processes, as written here; the
  // system's view resolves their folders as the kernel does. With `realProcesses` the real
  // processes of the machine are used instead.
  std::vector<std::string> processes;
  std::vector<std::string> terminated;  // as written in `processes`
  bool realProcesses = false;
  // Each scripted entry gets the pid 1000 plus its index, and Terminate uses that pid to find the
  // entry again.
  std::vector<TProcess> Processes() override {
    if (realProcesses) return TPosixSystem::Processes();
    std::vector<TProcess> out;
    for (size_t i = 0; i < processes.size(); ++i) {
      // Only the folder goes through ResolvePath. If it resolves to nothing, the entry is reported
      // exactly as written; otherwise the resolved folder is joined with the file name.
      std::string dir = ResolvePath(ExtractFileDir(processes[i]));
      out.push_back({static_cast<int>(1000 + i), dir.empty() ? processes[i] : dir + "/" + ExtractFileName(processes[i])});
    }
    return out;
  }
  void Terminate(const std::vector<TProcess>& ps) override {
    if (realProcesses) return TPosixSystem::Terminate(ps);
    std::vector<std::string> left;
    for (size_t i = 0; i < processes.size(); ++i) {
      bool hit = false;
      // An entry is ended when any requested pid equals its own. The rest keep their order, so
      // after a call they get new pids from their new positions.
      for (const TProcess& p : ps) hit = hit || p.pid == static_cast<int>(1000 + i);
      (hit ? terminated : left).push_back(processes[i]);
    }
    processes = left;
  }

  // --- starts are recorded, never run
  std::vector<TStartRequest> starts;
  std::map<std::string, int> exitCodes;  // by file name
  std::set<std::string> failingStarts;   // files whose start fails
  bool elevationFails = false;
  std::function<void(const TStartRequest&)> onStart;
  TStartResult StartProgram(const TStartRequest& r, const std::function<void()>& pump) override {
    // The request is recorded and onStart is called before any failure check, so failing starts
    // are seen too. A failure returns the default-constructed result.
    starts.push_back(r);
    if (onStart) onStart(r);
    if (failingStarts.count(r.file) || (r.elevate && elevationFails)) return {};
    // The pump runs once, and only on a successful start.
    if (pump) pump();
    auto it = exitCodes.find(ExtractFileName(r.file));
    // The exit code is looked up by file name only and is used only when the request waits. For
    // example, exitCodes {"setup.sh": 3} with file /x/setup.sh gives {true, 3} with wait and
    // {true, 0} without.
    return {true, r.wait && it != exitCodes.end() ? it->second : 0};
  }
  std::vector<std::string> opened;
  bool OpenDefault(const std::string& target, TWindowState) override {
    opened.push_back(target);
    return true;
  }
  std::vector<std::string> commands;
  TStartResult RunCommandInterpreter(const std::string& command, const std::function<void()>&) override {
    commands.push_back(command);
    return {true, 0};
  }

  bool admin = true;
  bool IsAdministrator() override { return admin; }
  std::string TempDir() override { return tree_.Tmp(); }
  int slept = 0;
  void Sleep(int ms) override { slept += ms; }

  // --- files that cannot be replaced or deleted, as a lock would do. Every change outside
  // the temporary tree is refused and noted, whatever the engine asks.
  std::set<std::string> lockedFiles;
  std::set<std::string> unwritable;
  std::vector<std::string> outside;
  bool Inside(const std::string& path) {
    // The path is normalized lexically, without touching the disk.
    std::string norm = std::filesystem::path(path).lexically_normal().string();
    // A path must start with the root plus a slash. So the root itself, and any path that climbs
    // out through .., counts as outside and is added to `outside`.
    if (norm.compare(0, tree_.Root().size() + 1, tree_.Root() + "/") == 0) return true;
    outside.push_back(path);
    return false;
  }
  bool CopyFile(const std::string& from, const std::string& to) override {
    // lockedFiles and unwritable are matched against the path as passed, not the normalized one,
    // so their entries must be spelled as the engine spells them.
    if (!Inside(to) || lockedFiles.count(to)) return false;
    return TPosixSystem::CopyFile(from, to);
  }
  bool DeleteFile(const std::string& path) override {
    if (!Inside(path) || lockedFiles.count(path)) return false;
    return TPosixSystem::DeleteFile(path);
  }
  bool RemoveDirectory(const std::string& path) override {
    // Folders are never locked here; only the inside check applies.
    return Inside(path) && TPosixSystem::RemoveDirectory(path);
  }
  // Making a file writable passes for locked files as well; only the inside check can refuse it.
  bool MakeWritable(const std::string& path) override { return Inside(path) && TPosixSystem::MakeWritable(path); }
  bool DeleteIniValue(const std::string& file, const std::string& section, const std::string& key) override {
    return Inside(file) && TPosixSystem::DeleteIniValue(file, section, key);
  }
  bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines) override {
    if (!Inside(path) || unwritable.count(path) || lockedFiles.count(path)) return false;
    return TPosixSystem::WriteTextLines(path, lines);
  }

  // --- registered items, broadcasts, redirection, restart, scripts: recorded
  std::vector<std::string> calls;
  // Each undo is recorded as a short tag plus the path and reports Done.
  TUndoResult RemoveFont(const std::string& p) override { return Call("font " + p); }
  TUndoResult UnregisterComServer(const std::string& p, const std::function<void()>&) override {
    return Call("com " + p);
  }
  // The tool argument is not recorded; only the path is.
  TUndoResult UnregisterAssembly(const std::string& tool, const std::string& p,
                                 const std::function<void()>&) override {
    return Call("net " + p);
  }
  TUndoResult UnregisterTypeLibrary(const std::string& p) override { return Call("tlb " + p); }
  TUndoResult SetWallpaper(const std::string& p) override { return Call("wallpaper " + p); }
  void BroadcastSettingChange(const std::string& a) override { calls.push_back("broadcast " + a); }
  void BroadcastFontChange() override { calls.push_back("fontchange"); }
  // On and off are recorded in call order, so a test can check that redirection is restored after
  // it was turned off.
  bool DisableFsRedirection() override { return calls.push_back("redirection off"), true; }
  void RestoreFsRedirection() override { calls.push_back("redirection on"); }
  bool Restart() override { return calls.push_back("restart"), true; }
  std::vector<std::string> scripts;
  // Scripts are recorded by path and never run; the second argument is dropped.
  bool StartScript(const std::string& path, const std::string&) override {
    scripts.push_back(path);
    return true;
  }

 private:
  TUndoResult Call(std::string c) {
    calls.push_back(std::move(c));
    return TUndoResult::Done;
  }
  const TTempTree& tree_;
};

struct TBox {
  std::string text, caption;
  TBoxIcon icon;
  TBoxButtons buttons;
  Answer def;
};

class TScriptUi : public TUninstallUi {
 public:
  std::deque<Answer> answers;  // given in turn; when empty the default button
  std::vector<TBox> boxes;
  std::vector<int> progress;
  std::vector<std::string> reports;
  std::string title;
  // Counts calls to ShowProgressWindow; `hidden` holds the flag from the latest call.
  int shown = 0;
  bool hidden = false, closed = false;

  Answer MessageBox(std::string_view text, std::string_view caption, TBoxIcon icon, TBoxButtons buttons,
                    Answer def, bool) override {
    boxes.push_back({std::string(text), std::string(caption), icon, buttons, def});
    // With no scripted answers left, the box returns its default button, as pressing Enter would.
    if (answers.empty()) return def;
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowProgressWindow(bool h) override { ++shown, hidden = h; }
  void SetTitle(std::string_view t) override { title = t; }
  void SetProgress(int p) override { progress.push_back(p); }
  void Pump() override {}
  void CloseWindow() override { closed = true; }
  void Report(std::string_view line) override { reports.emplace_back(line); }
};

}  // namespace ctl::uninstall::test

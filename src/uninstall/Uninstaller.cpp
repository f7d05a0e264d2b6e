/*
 * Removes an installed product by following its description: RunRemoval walks the description's
 * sections in a fixed order and does every file, registry, process and start action through
 * TSystem, with message boxes, progress and report lines going through TUninstallUi. Several
 * members carry state between steps. CheckFolders must run first, because it sets productFolder_
 * and the refused-folder flags that ClosePrograms, DeleteTree and the final folder removal read.
 * StartFile sets lastExitCode_, which later expansions use; RunExecEntry sets halt_, which
 * RunExecSection reads; and DeleteFileEntry fills notRemoved_ for the list and the final message.
 * Every return from RunRemoval schedules the self-deletion script, either through Leave or in step
 * 18.
 */
#include "uninstall/Uninstaller.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Text.h"
#include "uninstall/CommandLine.h"

namespace ctl::uninstall {
namespace {

// Deep trees are deleted all the same; the bound only stops a runaway recursion.
constexpr int kMaxTreeDepth = 256;

// The installer writes these words in capitals; any other spelling means a normal window.
TWindowState WindowStateOf(std::string_view field) {
  // The comparisons are exact and case-sensitive, so "hide" or "Maximized" gives a normal window.
  if (field == "MAXIMIZED") return TWindowState::Maximized;
  if (field == "MINIMIZED") return TWindowState::Minimized;
  if (field == "HIDE") return TWindowState::Hidden;
  return TWindowState::Normal;
}

// Letter case is ignored, but only the four full hive names count; an abbreviation such as "HKLM"
// returns false and leaves `root` unchanged.
bool ParseRoot(std::string_view name, TRegRoot& root) {
  std::string u = UpperUtf8(name);
  if (u == "HKEY_CLASSES_ROOT") root = TRegRoot::ClassesRoot;
  else if (u == "HKEY_CURRENT_USER") root = TRegRoot::CurrentUser;
  else if (u == "HKEY_LOCAL_MACHINE") root = TRegRoot::LocalMachine;
  else if (u == "HKEY_USERS") root = TRegRoot::Users;
  else return false;
  return true;
}

// Only the ends are trimmed, so "\\A\\\\B\\" becomes "A\\\\B" and the inner double backslash
// stays.
std::string TrimBackslashes(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// The first character picks the view: '3' is 32-bit, '6' is 64-bit and 'D' follows the product's
// x64 flag; a lowercase 'd' is refused. For example, "DHKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\"
// with x64 true gives View64, LocalMachine and "SOFTWARE\\Vendor". On failure `key` may already be
// partly written.
bool ParseRegistryKey(std::string_view text, bool x64, TRegKey& key) {
  // At least one character has to follow the view letter.
  if (text.size() < 2) return false;
  switch (text[0]) {
    case '3': key.view = TRegView::View32; break;
    case '6': key.view = TRegView::View64; break;
    case 'D': key.view = x64 ? TRegView::View64 : TRegView::View32; break;
    default: return false;
  }
  text.remove_prefix(1);
  size_t slash = text.find('\\');
  // A root with no backslash after it, such as "DHKEY_USERS", is refused.
  if (slash == std::string_view::npos || !ParseRoot(text.substr(0, slash), key.root)) return false;
  key.path = TrimBackslashes(text.substr(slash + 1));
  // An empty path would name the whole hive.
  return !key.path.empty();
}

// Keeps the processes whose executable lies anywhere below `folder` and whose file name matches
// SameText with the program's file name. The folder prefix is compared byte for byte. For example,
// with folder "/opt/app/" trimmed to "/opt/app", "/opt/app/bin/tool" matches the program "tool",
// but "/opt/apple/tool" does not, because the character after the prefix is 'l' and not the
// delimiter.
std::vector<TProcess> ProgramProcesses(const std::vector<TProcess>& all, std::string_view program,
                                       std::string_view folder, char delimiter) {
  std::vector<TProcess> out;
  const std::string name = ExtractFileName(program);
  std::string_view dir = folder;
  while (!dir.empty() && dir.back() == delimiter) dir.remove_suffix(1);
  // A folder made only of delimiters, such as "/", trims to empty, so no process is counted as the
  // product's.
  if (name.empty() || dir.empty()) return out;
  for (const TProcess& p : all) {
    const std::string_view exe = p.exe;
    // The size test makes sure a file name follows the delimiter after the prefix.
    if (exe.size() > dir.size() + 1 && exe.compare(0, dir.size(), dir) == 0 && exe[dir.size()] == delimiter &&
        SameText(ExtractFileName(exe), name))
      out.push_back(p);
  }
  return out;
}

// The administrator state and the x64 flag are read once here; later steps use these stored
// values.
TUninstaller::TUninstaller(TSystem& sys, TUninstallUi& ui, const TDescription& description,
                           std::string programPath, std::string descriptionPath, bool silent)
    : sys_(sys),
      ui_(ui),
      desc_(description),
      programPath_(std::move(programPath)),
      descriptionPath_(std::move(descriptionPath)),
      silent_(silent),
      isAdmin_(sys.IsAdministrator()),
      x64_(description.ReadBool("General", "x64", false)) {}

// Expansion is given lastExitCode_, so message texts expanded after a StartFile can show that
// program's exit code.
std::string TUninstaller::Expand(std::string_view text) const { return ExpandMessage(text, lastExitCode_); }

// Adds a delimiter only when `dir` is non-empty and lacks one at its end; an empty `dir` gives the
// bare name.
std::string TUninstaller::Join(std::string_view dir, std::string_view name) const {
  std::string s(dir);
  if (!s.empty() && s.back() != sys_.PathDelimiter()) s += sys_.PathDelimiter();
  return s + std::string(name);
}

std::function<void()> TUninstaller::Pumper() {
  return [this] { ui_.Pump(); };
}

// Sleeps in slices of at most 50 ms and pumps the window between them, so 120 ms runs as 50, 50
// and 20. Zero or a negative value returns at once without pumping.
void TUninstaller::Wait(int ms) {
  while (ms > 0) {
    int step = std::min(ms, 50);
    sys_.Sleep(step);
    ui_.Pump();
    ms -= step;
  }
}

Answer TUninstaller::Box(std::string_view text, std::string_view caption, TBoxIcon icon,
                         TBoxButtons buttons, Answer def, bool onTop) {
  return ui_.MessageBox(text, caption, icon, buttons, def, onTop);
}

// Returns a reversed copy, so items that the installer recorded later are undone first.
std::vector<TDescription::TEntry> TUninstaller::Reversed(std::string_view section) const {
  std::vector<TDescription::TEntry> e = desc_.Entries(section);
  std::reverse(e.begin(), e.end());
  return e;
}

// ---------------------------------------------------------------- execution entries

void TUninstaller::StartFile(const TStartRequest& request) {
  // The exit code becomes "-1" when the start failed, "0" when the program started without
  // waiting, and the real code only when it was waited for.
  TStartResult r = sys_.StartProgram(request, Pumper());
  // A start that failed must not pass for a program that returned 0.
  if (!r.started)
    lastExitCode_ = "-1";
  else
    lastExitCode_ = std::to_string(request.wait ? r.exitCode : 0);
  Report((r.started ? "Started: " : "Could not start: ") + request.file +
         (request.parameters.empty() ? "" : " " + request.parameters) +
         (r.started && request.wait ? " (exit code " + lastExitCode_ + ")" : ""));
}

// Chooses one of three paths. An existing file with `wait` set is started and waited for, with no
// working folder. Text containing "://", or a file that does not exist, is handed to the default
// action, and `wait` is not used there. Any other existing file is started without waiting, in its
// own folder.
void TUninstaller::RunCommandLine(std::string_view text, TWindowState show, bool wait, bool elevate) {
  TCommandLine cl = SplitCommandLine(text);
  bool exists = sys_.FileExists(cl.file);
  if (wait && exists) {
    StartFile(TStartRequest{cl.file, cl.parameters, {}, show, true, elevate});
  } else if (text.find("://") != std::string_view::npos || !exists) {
    bool ok = sys_.OpenDefault(cl.file, show);
    Report((ok ? "Opened: " : "Could not open: ") + cl.file);
  } else {
    StartFile(TStartRequest{cl.file, cl.parameters, ExtractFileDir(cl.file), show, false, elevate});
  }
}

// An entry has five fields: command, parameters, window state, wait and elevate. Any other field
// count skips the entry. halt_ is cleared for each entry, so only the entry that halts stops its
// section.
void TUninstaller::RunExecEntry(std::string_view value) {
  std::vector<std::string> f = SplitEntry(value);
  if (f.size() != 5) return;
  TWindowState show = WindowStateOf(f[2]);
  bool wait = f[3] == "YES";
  bool elevate = f[4] == "YES";
  halt_ = false;
  const std::string& cmd = f[0];
  std::string params = f[1];

  size_t eq = cmd.find('=');
  // Handles "IF left=right" with "MSG(...)" or "HALT(...)" parameters. Both sides are expanded and
  // compared exactly. For example, the command "IF a=a" with the parameters "HALT(Stop)" gives
  // left "a" and right "a", so the section halts with the text "Stop". An IF entry never starts
  // anything, whether or not the condition holds.
  if (cmd.size() >= 6 && StartsWithNoCase(cmd, "IF ") && eq != std::string::npos &&
      params.find('(') != std::string::npos) {
    std::string left = Expand(std::string_view(cmd).substr(3, eq - 3));
    std::string right = Expand(std::string_view(cmd).substr(eq + 1));
    if (left == right && params.size() > 4 &&
        (StartsWithNoCase(params, "MSG(") || StartsWithNoCase(params, "HALT("))) {
      size_t open = params.find('(');
      // The text runs from the first '(' up to the character before the last one, so the closing
      // parenthesis is dropped.
      std::string text = Expand(std::string_view(params).substr(open + 1, params.size() - open - 2));
      if (params[0] == 'M' || params[0] == 'm') {
        if (!silent_) Box(text, "Uninstall", TBoxIcon::Information, TBoxButtons::Ok, Answer::Ok);
      } else {
        // A halt still happens in silent runs or with empty text; only the box is left out.
        if (!silent_ && !text.empty())
          Box(text, "Uninstall", TBoxIcon::Warning, TBoxButtons::Ok, Answer::Ok);
        halt_ = true;
        Report("Stopped by a condition: " + text);
      }
    }
    return;
  }

  // Parameters are expanded only when they contain '<'.
  if (params.find('<') != std::string::npos) params = Expand(params);
  // "IFMSG(question)" asks a Yes/No question first. The length of at least 8 means the question
  // has at least one character. A box that could not be shown returns None, so the command does
  // not run.
  if (cmd.size() >= 8 && StartsWithNoCase(cmd, "IFMSG(") && !params.empty()) {
    std::string_view q = std::string_view(cmd).substr(6);
    if (!q.empty() && q.back() == ')') q.remove_suffix(1);
    // Silent runs take the "yes" course of every question.
    Answer a = silent_ ? Answer::Yes
                       : Box(Expand(q), title_, TBoxIcon::Question, TBoxButtons::YesNo, Answer::Yes, true);
    if (a == Answer::Yes) RunCommandLine(params, show, wait, elevate);
    return;
  }

  // A plain entry starts an existing file with its own wait flag; anything else that is not empty
  // goes to the default action, and an empty command does nothing.
  if (sys_.FileExists(cmd)) {
    StartFile(TStartRequest{cmd, params, {}, show, wait, elevate});
  } else if (!cmd.empty()) {
    bool ok = sys_.OpenDefault(cmd, show);
    Report((ok ? "Opened: " : "Could not open: ") + cmd);
  }
}

// Entries run in the description's order, not reversed. The section stops at the first entry that
// halts and returns false; RunRemoval takes that as a refusal only for "ExecBeforeUninstall".
bool TUninstaller::RunExecSection(std::string_view section) {
  for (const auto& [key, value] : desc_.Entries(section)) {
    RunExecEntry(value);
    ui_.Pump();
    if (halt_) return false;
  }
  return true;
}

// ---------------------------------------------------------------- single entries

void TUninstaller::EnvironmentEntry(std::string_view value) {
  if (value.empty()) return;
  const char kind = value[0];  // "U", "W" or "D" exactly
  std::string name, text;
  if (kind == 'D') {
    name = std::string(value.substr(1));
  } else if (kind == 'U' || kind == 'W') {
    size_t p = value.find("*?");
    if (p == std::string_view::npos) return;
    name = std::string(value.substr(1, p - 1));
    text = std::string(value.substr(p + 2));
  } else {
    return;
  }
  if (name.empty()) return;
  TRegKey key;
  key.view = x64_ ? TRegView::View64 : TRegView::View32;
  // An administrator changes the machine-wide variables; anyone else changes the user's own.
  if (isAdmin_) {
    key.root = TRegRoot::LocalMachine;
    key.path = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  } else {
    key.root = TRegRoot::CurrentUser;
    key.path = "Environment";
  }
  // The key is only opened, never created.
  if (!sys_.RegKeyExists(key)) return;
  if (kind == 'D') {
    if (sys_.RegDeleteValue(key, name)) Report("Environment variable deleted: " + name);
    return;
  }
  if (kind == 'W') {
    if (sys_.RegWriteString(key, name, text)) Report("Environment variable set: " + name);
    return;
  }
  std::string current;
  // When the variable cannot be read, nothing is written back.
  if (!sys_.RegReadString(key, name, current)) return;
  // Only the first occurrence of the text is removed, then one leading ';', one trailing ';' and
  // the first ";;". For example, "C:\\a;C:\\app;C:\\b" with the text "C:\\app" becomes
  // "C:\\a;;C:\\b" and then "C:\\a;C:\\b".
  if (!text.empty()) {
    size_t p = current.find(text);
    if (p != std::string::npos) current.erase(p, text.size());
  }
  if (!current.empty()) {
    if (current.front() == ';') current.erase(0, 1);
    if (!current.empty() && current.back() == ';') current.pop_back();
    size_t dd = current.find(";;");
    if (dd != std::string::npos) current.erase(dd, 1);
  }
  if (sys_.RegWriteString(key, name, current))
    Report("Removed from environment variable " + name + ": " + text);
}

// The fields are file, section and key, and extra fields are ignored. A missing INI file is
// skipped without a report line.
void TUninstaller::IniValueEntry(std::string_view value) {
  std::vector<std::string> f = SplitEntry(value);
  if (f.size() < 3 || !sys_.FileExists(f[0])) return;
  if (sys_.DeleteIniValue(f[0], f[1], f[2]))
    Report("INI value deleted: " + f[0] + " [" + f[1] + "] " + f[2]);
}

// The value has the form "<key>*?<value name>". A key that cannot be parsed is reported; a key or
// value that is already absent is skipped without a report.
void TUninstaller::RegistryValueEntry(std::string_view value) {
  size_t p = value.find("*?");
  if (p == std::string_view::npos) return;
  TRegKey key;
  if (!ParseRegistryKey(value.substr(0, p), x64_, key)) {
    Report("Registry entry skipped: " + std::string(value));
    return;
  }
  std::string name(value.substr(p + 2));
  if (!sys_.RegKeyExists(key) || !sys_.RegValueExists(key, name)) return;
  if (sys_.RegDeleteValue(key, name)) Report("Registry value deleted: " + key.path + " " + name);
}

void TUninstaller::RegistryKeyEntry(std::string_view value) {
  TRegKey key;
  if (!ParseRegistryKey(value, x64_, key)) {
    Report("Registry entry skipped: " + std::string(value));
    return;
  }
  // The restore check below runs even when the key itself was not there.
  if (sys_.RegKeyExists(key) && sys_.RegDeleteKey(key)) Report("Registry key deleted: " + key.path);
  // A file-type key that the installer replaced was saved beside it as "..._copy".
  // The installer writes both parts of the test in this spelling.
  const std::string& path = key.path;
  // For example, "SOFTWARE\\Classes\\txtfile" has its "SOFTWARE\\Classes\\txtfile_copy" moved back
  // to the original path. Both parts of the test are case-sensitive.
  if (path.find("SOFTWARE\\Classes\\") != std::string::npos && path.size() >= 4 &&
      path.compare(path.size() - 4, 4, "file") == 0) {
    TRegKey saved = key;
    saved.path += "_copy";
    if (sys_.RegKeyExists(saved) && sys_.RegMoveKey(saved, key.path))
      Report("Registry key restored: " + key.path);
  }
}

// ---------------------------------------------------------------- folders with contents

void TUninstaller::DeleteTreeContents(const std::string& dir, int depth) {
  // Beyond the depth bound the contents are left in place, so the folders above them stay as well.
  if (depth > kMaxTreeDepth) return;
  // Without write access to a folder nothing in it can be deleted.
  if (sys_.IsReadOnly(dir)) sys_.MakeWritable(dir);
  for (const TDirEntry& e : sys_.ListDirectory(dir)) {
    if (e.name == "." || e.name == "..") continue;
    std::string path = Join(dir, e.name);
    if (e.kind == TEntryKind::Directory) {
      // Subfolders are emptied before they are removed, because RemoveDirectory takes only empty
      // folders. Failures are not checked, so whatever could not go simply stays.
      DeleteTreeContents(path, depth + 1);
      sys_.RemoveDirectory(path);
    } else {
      // Links are removed themselves, never followed.
      if (e.kind == TEntryKind::File && sys_.IsReadOnly(path)) sys_.MakeWritable(path);
      sys_.DeleteFile(path);
    }
  }
}

bool TUninstaller::DeleteTree(const std::string& path) {
  // Returns false for an empty path, a protected folder or a link that could not be deleted; a
  // path that does not exist counts as done.
  if (path.empty()) return false;
  if (!sys_.DirectoryExists(path)) {
    if (!sys_.FileExists(path)) return true;
    // A link standing for the folder goes, what it points to stays; a link that is itself a
    // system folder (/bin on many systems) stays.
    if (sys_.IsProtectedFolder(path)) {
      Report("Refused to delete a protected folder: " + path);
      return false;
    }
    return sys_.DeleteFile(path);
  }
  // The protected check comes before anything inside the folder is touched.
  if (sys_.IsProtectedFolder(path)) {
    Report("Refused to delete a protected folder: " + path);
    return false;
  }
  DeleteTreeContents(path, 0);
  sys_.RemoveDirectory(path);
  Report("Folder deleted with its contents: " + path);
  return true;
}

// ---------------------------------------------------------------- removal

void TUninstaller::CheckFolders() {
  // The state is reset first, so every call judges the folders from scratch.
  productFolder_.clear();
  installDirRefused_ = groupDirRefused_ = foldersRefused_ = false;
  for (const char* key : {"InstallDir", "ProgramGroupDir"}) {
    const std::string dir = desc_.ReadString("General", key, "");
    // A path counts whether it is a folder or a link, dangling links included.
    if (dir.empty() || !(sys_.DirectoryExists(dir) || sys_.FileExists(dir))) continue;
    // A link is refused for where it stands and for what it leads to.
    const std::string real = sys_.ResolvePath(dir);
    // The path is accepted only when neither it nor its resolved target is protected; when the
    // path cannot be resolved, only the path itself is checked.
    if (!sys_.IsProtectedFolder(dir) && (real.empty() || !sys_.IsProtectedFolder(real))) continue;
    Report(std::string("Refused: ") + key + " is a protected folder: " + dir);
    foldersRefused_ = true;
    (std::string_view(key) == "InstallDir" ? installDirRefused_ : groupDirRefused_) = true;
  }
  const std::string installDir = desc_.ReadString("General", "InstallDir", "");
  // The resolved form matches TProcess.exe, which has links and "." and ".." resolved, so the
  // prefix test in ProgramProcesses can match. A refused or missing InstallDir leaves
  // productFolder_ empty, and then no process is treated as the product's.
  if (!installDirRefused_ && !installDir.empty()) productFolder_ = sys_.ResolvePath(installDir);
}

std::vector<TProcess> TUninstaller::ProductProcesses(const std::string& path) {
  if (productFolder_.empty()) return {};
  return ProgramProcesses(sys_.Processes(), path, productFolder_, sys_.PathDelimiter());
}

void TUninstaller::EndProgram(const std::string& path) {
  // Only the product's own processes below the installation folder are ended.
  std::vector<TProcess> ps = ProductProcesses(path);
  if (ps.empty()) return;
  sys_.Terminate(ps);
  for (const TProcess& p : ps) Report("Program terminated: " + p.exe + " (process " + std::to_string(p.pid) + ")");
}

bool TUninstaller::ClosePrograms() {
  const std::string mainExe = desc_.ReadString("General", "MainExecutable", "");
  const bool closeMain = desc_.ReadBool("General", "CloseMainExe", true);
  const std::string closeApp = desc_.ReadString("General", "CloseApp", "");
  const std::string appName = desc_.ReadString("General", "AppName", "");
  const std::string closeAppName = desc_.ReadString("General", "CloseAppName", "");
  // When a program is still running, an interactive run asks the user to close it; after OK it
  // waits 100 ms and checks again from the top. Cancel, or a box that could not be shown, stops
  // the removal. A silent run ends the processes and goes on without checking again.
  for (;;) {
    // The main program is checked only when its file exists, while CloseApp is checked whatever
    // its file state.
    if (closeMain && !mainExe.empty() && sys_.FileExists(mainExe) && Running(mainExe)) {
      if (silent_) {
        EndProgram(mainExe);
      } else {
        Answer a = Box(FormatName(Expand(desc_.Message(4)), appName), Expand(desc_.Message(0)),
                       TBoxIcon::Warning, TBoxButtons::OkCancel, Answer::Ok);
        if (a != Answer::Ok) return false;
        Wait(100);
        continue;
      }
    }
    if (!closeApp.empty() && Running(closeApp)) {
      if (silent_) {
        EndProgram(closeApp);
      } else {
        Answer a = Box(FormatName(Expand(desc_.Message(4)), closeAppName), Expand(desc_.Message(0)),
                       TBoxIcon::Warning, TBoxButtons::OkCancel, Answer::Ok);
        if (a != Answer::Ok) return false;
        Wait(100);
        continue;
      }
    }
    return true;
  }
}

// Called when the user aborts, so that a copy of the uninstaller and its description is left in
// the installation folder to run again. Files already present are not replaced.
void TUninstaller::CopyUninstallerToInstallDir() {
  std::string dir = desc_.ReadString("General", "InstallDir", "");
  if (dir.empty() || installDirRefused_ || !sys_.DirectoryExists(dir)) return;
  std::string exe = Join(dir, ExtractFileName(programPath_));
  if (!sys_.FileExists(exe) && sys_.CopyFile(programPath_, exe))
    Report("Uninstaller copied back to " + exe);
  // Without its description the copy could not be run again.
  std::string ini = Join(dir, ExtractFileName(descriptionPath_));
  if (!sys_.FileExists(ini)) sys_.CopyFile(descriptionPath_, ini);
}

TUninstaller::TFileOutcome TUninstaller::DeleteFileEntry(const std::string& path, size_t index,
                                                         size_t count) {
  const bool existed = sys_.FileExists(path);
  if (existed) {
    // A failed deletion is tried once more after the read-only flag is cleared.
    if (!sys_.DeleteFile(path) && sys_.IsReadOnly(path)) {
      sys_.MakeWritable(path);
      sys_.DeleteFile(path);
    }
  }
  // Only files whose extension is ".exe" in any letter case, and that are still running, get the
  // close-and-retry handling.
  while (sys_.FileExists(path) && UpperUtf8(ExtractFileExt(path)) == ".EXE" && Running(path)) {
    // In a silent run the program is ended and deletion is tried once more, with no further loop.
    if (silent_) {
      EndProgram(path);
      Wait(200);
      sys_.DeleteFile(path);
      break;
    }
    Answer a = Box(FormatName(Expand(desc_.Message(8)), ExtractFileName(path)), Expand(desc_.Message(0)),
                   TBoxIcon::Warning, TBoxButtons::AbortRetryIgnore, Answer::Retry);
    if (a == Answer::Abort) {
      CopyUninstallerToInstallDir();
      return TFileOutcome::Abort;
    }
    // Ignore, or a box that could not be shown, leaves the file in place.
    if (a != Answer::Retry) break;
    Wait(200);
    sys_.DeleteFile(path);
  }
  // Whatever still exists is added to notRemoved_ for the list and the final message.
  if (sys_.FileExists(path)) {
    notRemoved_.push_back(path);
    Report("File not removed: " + path);
  } else {
    Report((existed ? "File removed: " : "File already absent: ") + path);
  }
  // Rounded percentage with a 1-based index: for 3 files the steps are (100+1)/3 = 33, (200+1)/3 =
  // 67 and (300+1)/3 = 100. `count` is never zero here, because the loop calls this only when
  // there are files.
  ui_.SetProgress(static_cast<int>((index * 100 + count / 2) / count));
  ui_.Pump();
  return TFileOutcome::Done;
}

// Every early return goes through here, so redirection is restored and the self-deletion script is
// scheduled just as at the normal end. Clearing the flag keeps the restore from happening twice.
int TUninstaller::Leave(int code) {
  if (redirectionOff_) {
    sys_.RestoreFsRedirection();
    redirectionOff_ = false;
  }
  ScheduleSelfDeletion();
  return code;
}

int TUninstaller::RunRemoval() {
  // 1. Title.
  title_ = Expand(desc_.Message(0));
  ui_.SetTitle(title_);
  ui_.SetProgress(0);
  const std::string caption = title_;

  // The folders named: a system folder is refused, and only programs inside the
  // installation folder count as the product's.
  CheckFolders();

  // 2. Running programs.
  if (!ClosePrograms()) return Leave(kExitRefused);

  // 3. Redirection.
  if (x64_) redirectionOff_ = sys_.DisableFsRedirection();

  // 4. Commands before the removal.
  if (!RunExecSection("ExecBeforeUninstall")) return Leave(kExitRefused);

  // 5. Environment.
  for (const auto& [k, v] : Reversed("Environment")) EnvironmentEntry(v), ui_.Pump();
  // The change is broadcast whenever the section exists, even when every entry in it was skipped.
  if (desc_.SectionExists("Environment")) sys_.BroadcastSettingChange("Environment");

  // 6. Fonts.
  for (const auto& [k, v] : Reversed("Fonts")) {
    if (!sys_.FileExists(v)) continue;
    TUndoResult r = sys_.RemoveFont(v);
    Report(r == TUndoResult::NothingToUndo ? "Font: nothing to undo on this platform: " + v
           : r == TUndoResult::Done        ? "Font removed: " + v
                                           : "Font not removed: " + v);
    ui_.Pump();
  }
  if (desc_.SectionExists("Fonts")) sys_.BroadcastFontChange();

  // 7. Registered components, wallpaper, INI values.
  for (const auto& [k, v] : Reversed("ActiveX")) {
    if (!sys_.FileExists(v)) continue;
    TUndoResult r = sys_.UnregisterComServer(v, Pumper());
    Report(r == TUndoResult::NothingToUndo ? "COM server: nothing to undo on this platform: " + v
                                           : "COM server unregistered: " + v);
  }
  const std::string regAsm = desc_.ReadString("General", "RegAsmExe", "");
  for (const auto& [k, v] : Reversed(".NET-Assembly")) {
    // Assemblies are skipped when the RegAsmExe path from the description does not exist.
    if (!sys_.FileExists(v) || !sys_.FileExists(regAsm)) continue;
    TUndoResult r = sys_.UnregisterAssembly(regAsm, v, Pumper());
    Report(r == TUndoResult::NothingToUndo ? ".NET assembly: nothing to undo on this platform: " + v
                                           : ".NET assembly unregistered: " + v);
  }
  for (const auto& [k, v] : Reversed("TypeLibrary")) {
    if (!sys_.FileExists(v)) continue;
    TUndoResult r = sys_.UnregisterTypeLibrary(v);
    Report(r == TUndoResult::NothingToUndo ? "Type library: nothing to undo on this platform: " + v
           : r == TUndoResult::Done        ? "Type library unregistered: " + v
                                           : "Type library not unregistered: " + v);
  }
  for (const auto& [k, v] : Reversed("Wallpaper")) {
    TUndoResult r = sys_.SetWallpaper(v);
    Report(r == TUndoResult::NothingToUndo ? "Wallpaper: nothing to undo on this platform"
                                           : "Wallpaper set: " + v);
  }
  for (const auto& [k, v] : Reversed("INIValues")) IniValueEntry(v), ui_.Pump();

  // 8. Files, from the first key to the last.
  const auto& files = desc_.Entries("Files");
  // Files go forward with a 1-based index for the progress bar. An abort returns before any
  // registry change.
  for (size_t i = 0; i < files.size(); ++i)
    if (DeleteFileEntry(files[i].second, i + 1, files.size()) == TFileOutcome::Abort)
      return Leave(kExitRefused);

  // 9. Registry.
  Wait(500);
  for (const auto& [k, v] : Reversed("RegistryValues")) RegistryValueEntry(v), ui_.Pump();
  for (const auto& [k, v] : Reversed("RegistryKeys")) RegistryKeyEntry(v), ui_.Pump();

  // 10. The user's settings.
  const std::string settingsCommand = desc_.ReadString("General", "UninstallSettingsCommand", "");
  if (!settingsCommand.empty()) {
    // A silent run runs the settings command; an interactive run defaults to No.
    bool run = silent_ || Box(Expand(desc_.Message(7)), caption, TBoxIcon::Question, TBoxButtons::YesNo,
                              Answer::No) == Answer::Yes;
    if (run) {
      TStartResult r = sys_.RunCommandInterpreter(settingsCommand, Pumper());
      Report(r.started ? "Settings command run (exit code " + std::to_string(r.exitCode) + ")"
                       : "Settings command could not be run");
    }
  }

  // 11. Empty folders.
  for (const auto& [k, v] : Reversed("Folders")) {
    // In reversed order, a folder recorded after its parent is removed first. RemoveDirectory
    // takes only empty folders, so a folder that still has contents stays.
    if (sys_.DirectoryExists(v) && sys_.RemoveDirectory(v)) Report("Folder removed: " + v);
    Wait(10);
  }

  // 12. Whole folders.
  const std::string installDir = desc_.ReadString("General", "InstallDir", "");
  if (desc_.ReadBool("General", "UninstallForce", false)) {
    // A refused folder, or one that DeleteTree would not take, marks the run as refused.
    if (!installDir.empty() && (installDirRefused_ || !DeleteTree(installDir))) foldersRefused_ = true;
    const std::string groupDir = desc_.ReadString("General", "ProgramGroupDir", "");
    if (!groupDir.empty() && (groupDirRefused_ || !DeleteTree(groupDir))) foldersRefused_ = true;
  }

  // 13. Commands after the removal.
  Wait(300);
  // The result is not used: a halt here stops only the remaining entries of this section.
  RunExecSection("ExecAfterUninstall");

  // 14. The installation folder when nothing is left in it.
  if (!installDir.empty() && !installDirRefused_ && sys_.DirectoryExists(installDir) &&
      sys_.IsDirectoryEmpty(installDir) && !sys_.IsProtectedFolder(installDir)) {
    Wait(500);
    if (sys_.RemoveDirectory(installDir)) Report("Folder removed: " + installDir);
  }

  // 15. Redirection back; progress complete.
  if (redirectionOff_) {
    sys_.RestoreFsRedirection();
    redirectionOff_ = false;
  }
  ui_.SetProgress(100);
  Wait(200);

  // 16. The list of what stayed.
  if (!notRemoved_.empty()) {
    // The list goes to the temporary folder, one path per line.
    std::string list = Join(sys_.TempDir(), "CWList.txt");
    if (sys_.WriteTextLines(list, notRemoved_)) Report("List of files not removed: " + list);
  }

  // 17. Final message.
  if (!silent_) {
    // A refused folder stayed too: never the message that everything went.
    std::string text = Expand(notRemoved_.empty() && !foldersRefused_ ? desc_.Message(2) : desc_.Message(9));
    const std::string url = desc_.ReadString("General", "UninstallURL", "");
    if (!url.empty()) {
      // When an address is configured, the final text becomes a question, and Yes opens the
      // address.
      Answer a = Box(text + "\r\n\r\n" + Expand(desc_.Message(3)), caption, TBoxIcon::Question,
                     TBoxButtons::YesNo, Answer::No, true);
      if (a == Answer::Yes) sys_.OpenDefault(url, TWindowState::Normal);
    } else {
      Box(text, caption, TBoxIcon::Information, TBoxButtons::Ok, Answer::Ok, true);
    }
  }

  // 18. Restart and self-deletion.
  const bool restart = desc_.ReadBool("General", "UninstallRestart", false);
  // "Restart required." is the text used when the description has no message 5.
  const std::string restartText = Expand(desc_.Message(5, "Restart required."));
  // The script is scheduled before the restart is requested, so it is already started when the
  // system may end this program.
  ScheduleSelfDeletion();

  // 19. Restart.
  if (restart) {
    bool go = silent_ || Box(restartText, caption, TBoxIcon::Question, TBoxButtons::YesNo, Answer::Yes) ==
                             Answer::Yes;
    if (go) {
      Report("Restarting the computer");
      if (!sys_.Restart()) Report("The restart was refused");
    }
  }

  // 20. Done.
  ui_.CloseWindow();
  // A refused folder gives the refusal exit code even though the rest of the removal went ahead.
  return foldersRefused_ ? kExitRefused : kExitDone;
}

// ---------------------------------------------------------------- self-deletion

std::string TUninstaller::ScheduleSelfDeletion() {
  const std::string dir = sys_.TempDir();
  const std::string ext = sys_.ScriptExtension();
  std::string path = Join(dir, "CWCommand" + ext);
  if (sys_.FileExists(path) && !sys_.DeleteFile(path)) path = Join(dir, "CWCommand2" + ext);
  std::vector<std::string> files{programPath_, descriptionPath_, path};
  if (!sys_.WriteTextLines(path, sys_.SelfDeleteScript(files))) {
    path = Join(dir, "CWCommand3" + ext);
    files.push_back(path);
    if (!sys_.WriteTextLines(path, sys_.SelfDeleteScript(files))) {
      Report("The self-deletion script could not be written");
      return {};
    }
  }
  // A start that fails is only reported; the path is still returned.
  if (!sys_.StartScript(path, dir)) Report("The self-deletion script could not be started: " + path);
  return path;
}

}  // namespace ctl::uninstall

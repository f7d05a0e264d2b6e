// The removal engine: runs the execution entries of the description and, in the second
// stage, undoes the installed items section by section, then deletes its own temporary copy
// through a small script. Plain C++; everything of the system goes through TSystem and
// everything shown goes through TUninstallUi.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uninstall/Description.h"
#include "uninstall/System.h"
#include "uninstall/UninstallUi.h"

namespace ctl::uninstall {

// Exit codes of the program.
inline constexpr int kExitDone = 0;     // handed over, or the removal ran to its end
inline constexpr int kExitRefused = 1;  // any refusal or cancellation

// The application's title before the description names one.
inline constexpr std::string_view kDefaultTitle = "Clearaway Uninstaller";

// Parses a registry entry's key part: view character ("3", "6", "D"), root name, "\",
// key path. False for an unknown root or view character, or an empty key path.
bool ParseRegistryKey(std::string_view text, bool x64, TRegKey& key);

// The processes among `all` that run the program `program`: the same file name (letter case
// ignored) and an executable inside `folder` (resolved, as the executables are). Without a
// folder none: a program of the same name elsewhere is never the product's.
std::vector<TProcess> ProgramProcesses(const std::vector<TProcess>& all, std::string_view program,
                                       std::string_view folder, char delimiter);

class TUninstaller {
 public:
  // `programPath` is the running uninstaller, `descriptionPath` its description.
  TUninstaller(TSystem& sys, TUninstallUi& ui, const TDescription& description,
               std::string programPath, std::string descriptionPath, bool silent);

  bool Silent() const { return silent_; }
  void SetSilent(bool silent) { silent_ = silent; }
  bool Halted() const { return halt_; }
  const std::string& LastExitCode() const { return lastExitCode_; }
  const std::string& WindowTitle() const { return title_; }
  bool IsAdministrator() const { return isAdmin_; }

  // One execution entry (five fields separated by "*?"); others are ignored.
  void RunExecEntry(std::string_view value);
  // The entries of an execution section from the first key to the last; stops at and
  // returns false for an entry that sets the halt flag.
  bool RunExecSection(std::string_view section);

  // The whole removal of the second stage; returns the exit code. A system folder named as
  // InstallDir or ProgramGroupDir is refused: the rest of the removal runs, and the run ends
  // with kExitRefused.
  int RunRemoval();

  // Writes the self-deletion script into the temporary folder and starts it. Returns the
  // script's path (empty when it could not be written).
  std::string ScheduleSelfDeletion();

  // Deletes a folder with all its contents. Links are removed, never followed; protected
  // folders (roots, system folders, the home folder) are refused. False when refused.
  bool DeleteTree(const std::string& path);

  // Single entries, for the sections that hold them.
  void EnvironmentEntry(std::string_view value);
  void RegistryValueEntry(std::string_view value);
  void RegistryKeyEntry(std::string_view value);
  void IniValueEntry(std::string_view value);

  // Paths of Files entries that still exist after their processing.
  const std::vector<std::string>& NotRemoved() const { return notRemoved_; }

 private:
  enum class TFileOutcome { Done, Abort };

  std::string Expand(std::string_view text) const;
  std::string Join(std::string_view dir, std::string_view name) const;
  std::function<void()> Pumper();
  void Wait(int ms);
  Answer Box(std::string_view text, std::string_view caption, TBoxIcon icon, TBoxButtons buttons,
             Answer def, bool onTop = false);
  void Report(std::string_view line) { ui_.Report(line); }
  std::vector<TDescription::TEntry> Reversed(std::string_view section) const;

  void RunCommandLine(std::string_view text, TWindowState show, bool wait, bool elevate);
  void StartFile(const TStartRequest& request);
  void CheckFolders();
  // The product's processes of a program, and whether there are any.
  std::vector<TProcess> ProductProcesses(const std::string& path);
  bool Running(const std::string& path) { return !ProductProcesses(path).empty(); }
  void EndProgram(const std::string& path);
  bool ClosePrograms();
  TFileOutcome DeleteFileEntry(const std::string& path, size_t index, size_t count);
  void CopyUninstallerToInstallDir();
  void DeleteTreeContents(const std::string& dir, int depth);
  int Leave(int code);

  TSystem& sys_;
  TUninstallUi& ui_;
  const TDescription& desc_;
  std::string programPath_;
  std::string descriptionPath_;
  bool silent_;
  bool halt_ = false;
  bool isAdmin_;
  bool x64_;
  bool redirectionOff_ = false;
  std::string lastExitCode_ = "-1";
  std::string title_{kDefaultTitle};
  std::vector<std::string> notRemoved_;
  std::string productFolder_;      // InstallDir resolved; empty when unknown or refused
  bool installDirRefused_ = false;
  bool groupDirRefused_ = false;
  bool foldersRefused_ = false;    // InstallDir or ProgramGroupDir refused
};

}  // namespace ctl::uninstall

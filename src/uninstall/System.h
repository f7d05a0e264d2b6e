// What the removal engine needs from the operating system. The engine never calls the
// system directly: PosixSystem implements this here, a Win32 implementation sits beside it,
// and tests use a scripted fake. Paths are UTF-8 text as they stand in the description.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ctl::uninstall {

enum class TWindowState { Normal, Maximized, Minimized, Hidden };

// A program to start: `parameters` is one command-line text as the description gives it;
// the system splits it into arguments itself (never through a shell).
struct TStartRequest {
  std::string file;
  std::string parameters;
  std::string workDir;  // empty: the current folder
  TWindowState show = TWindowState::Normal;
  bool wait = false;
  bool elevate = false;
};

struct TStartResult {
  bool started = false;
  int exitCode = 0;  // only when waited for
};

enum class TRegRoot { ClassesRoot, CurrentUser, LocalMachine, Users };
enum class TRegView { View32, View64 };

struct TRegKey {
  TRegRoot root = TRegRoot::CurrentUser;
  TRegView view = TRegView::View32;
  std::string path;  // "SOFTWARE\\Vendor\\Product", without leading or trailing "\\"
};

// Outcome of undoing one registered item.
enum class TUndoResult { Done, Failed, NothingToUndo };

// A running process and the file it runs: an absolute path with "." and ".." and every link
// resolved.
struct TProcess {
  int pid = 0;
  std::string exe;
};

enum class TEntryKind { File, Directory, Link };
struct TDirEntry {
  std::string name;
  TEntryKind kind = TEntryKind::File;
};

class TSystem {
 public:
  virtual ~TSystem() = default;

  // --- files and folders
  virtual char PathDelimiter() const = 0;
  // Any non-folder entry, a link included (a dangling link exists too).
  virtual bool FileExists(const std::string& path) = 0;
  // A real folder, not a link to one.
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;  // a link is removed, not its target
  virtual bool IsReadOnly(const std::string& path) = 0;
  virtual bool MakeWritable(const std::string& path) = 0;
  // Copies a file, replacing the target.
  virtual bool CopyFile(const std::string& from, const std::string& to) = 0;
  virtual bool RemoveDirectory(const std::string& path) = 0;  // only an empty one
  virtual bool IsDirectoryEmpty(const std::string& path) = 0;
  virtual std::vector<TDirEntry> ListDirectory(const std::string& path) = 0;
  // A folder that a recursive deletion must never take: a file-system root, a system
  // folder or one directly inside it, the user's home folder or a folder holding it, or a
  // path that is not absolute. "." and ".." and links on the way are resolved first; a
  // path that is itself a link is judged by where the link stands (deleting a link leaves
  // what it points to).
  virtual bool IsProtectedFolder(const std::string& path) = 0;
  // The absolute path with "." and ".." and every link resolved; empty when it does not
  // exist.
  virtual std::string ResolvePath(const std::string& path) = 0;
  virtual bool ReadFile(const std::string& path, std::string& bytes) = 0;
  // Text lines in the system's text-file form, stored atomically.
  virtual bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines) = 0;

  // --- INI values: deletes the key; false when the file or the key is absent or the file
  // cannot be stored.
  virtual bool DeleteIniValue(const std::string& file, const std::string& section,
                              const std::string& key) = 0;

  // --- processes. Every process but this one whose executable can be known. Which of them
  // belong to the product is the engine's decision.
  virtual std::vector<TProcess> Processes() = 0;
  // Ends the processes (exit code 4 where the system sets it) and waits a little for them.
  // A process that no longer runs the listed executable (its number reused) is left alone.
  virtual void Terminate(const std::vector<TProcess>& processes) = 0;
  // Starts a program; when waiting, calls `pump` about every 100 ms until it ends.
  virtual TStartResult StartProgram(const TStartRequest& request,
                                    const std::function<void()>& pump) = 0;
  // The system's default action ("open") for a file, folder or address.
  virtual bool OpenDefault(const std::string& target, TWindowState show) = 0;
  // Runs a command line through the command interpreter, shown, waited for.
  virtual TStartResult RunCommandInterpreter(const std::string& command,
                                             const std::function<void()>& pump) = 0;
  virtual bool IsAdministrator() = 0;
  virtual std::string TempDir() = 0;    // without a trailing separator
  virtual std::string SystemDir() = 0;  // without a trailing separator
  virtual void Sleep(int ms) = 0;

  // --- registry
  virtual bool RegKeyExists(const TRegKey& key) = 0;
  virtual bool RegValueExists(const TRegKey& key, const std::string& name) = 0;
  virtual bool RegReadString(const TRegKey& key, const std::string& name, std::string& value) = 0;
  // Writes into an existing key (keeps the value's kind when it exists).
  virtual bool RegWriteString(const TRegKey& key, const std::string& name,
                              const std::string& value) = 0;
  virtual bool RegDeleteValue(const TRegKey& key, const std::string& name) = 0;
  virtual bool RegDeleteKey(const TRegKey& key) = 0;  // with its subkeys
  // Moves a key with its subkeys and values to another path of the same root and view.
  virtual bool RegMoveKey(const TRegKey& from, const std::string& toPath) = 0;

  // --- registered items
  virtual TUndoResult RemoveFont(const std::string& path) = 0;
  virtual TUndoResult UnregisterComServer(const std::string& path,
                                          const std::function<void()>& pump) = 0;
  virtual TUndoResult UnregisterAssembly(const std::string& regAsmExe, const std::string& path,
                                         const std::function<void()>& pump) = 0;
  virtual TUndoResult UnregisterTypeLibrary(const std::string& path) = 0;
  virtual TUndoResult SetWallpaper(const std::string& path) = 0;
  virtual void BroadcastSettingChange(const std::string& area) = 0;
  virtual void BroadcastFontChange() = 0;

  // --- 64-bit file-system redirection of 32-bit programs
  virtual bool DisableFsRedirection() = 0;
  virtual void RestoreFsRedirection() = 0;

  // Asks the system to restart the computer.
  virtual bool Restart() = 0;

  // --- the self-deletion script
  virtual std::string ScriptExtension() const = 0;  // ".bat", ".sh"
  // The lines of a script that waits a little and deletes the given files in order (the
  // script itself is the last of them).
  virtual std::vector<std::string> SelfDeleteScript(const std::vector<std::string>& files) = 0;
  // Starts the script hidden in the given folder without waiting.
  virtual bool StartScript(const std::string& path, const std::string& workDir) = 0;
};

}  // namespace ctl::uninstall

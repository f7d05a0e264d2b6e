// The uninstaller's system on POSIX: real files, folders and INI values; processes from
// /proc with their executables from /proc/PID/exe, ended by signal; programs started with fork and exec (arguments split, never a
// shell); the default action through xdg-open; administrator = root or a member of sudo,
// wheel or admin; elevation through pkexec when installed. A per-user file store stands in
// for the registry. Fonts, COM servers, .NET assemblies, type libraries and the wallpaper
// have nothing to undo here.
#pragma once

#include <string>

#include "uninstall/RegistryStore.h"
#include "uninstall/System.h"

namespace ctl::uninstall {

class TPosixSystem : public TSystem {
 public:
  // The registry store lives in `registryFolder`; by default AppDataDir() +
  // "Tesmar/registry/".
  TPosixSystem();
  explicit TPosixSystem(std::string registryFolder);

  TRegistryStore& Registry() { return registry_; }

  char PathDelimiter() const override { return '/'; }
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool MakeWritable(const std::string& path) override;
  bool CopyFile(const std::string& from, const std::string& to) override;
  bool RemoveDirectory(const std::string& path) override;
  bool IsDirectoryEmpty(const std::string& path) override;
  std::vector<TDirEntry> ListDirectory(const std::string& path) override;
  bool IsProtectedFolder(const std::string& path) override;
  std::string ResolvePath(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string& bytes) override;
  bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines) override;

  bool DeleteIniValue(const std::string& file, const std::string& section,
                      const std::string& key) override;

  std::vector<TProcess> Processes() override;
  void Terminate(const std::vector<TProcess>& processes) override;
  TStartResult StartProgram(const TStartRequest& request, const std::function<void()>& pump) override;
  bool OpenDefault(const std::string& target, TWindowState show) override;
  TStartResult RunCommandInterpreter(const std::string& command,
                                     const std::function<void()>& pump) override;
  bool IsAdministrator() override;
  std::string TempDir() override;
  std::string SystemDir() override { return "/usr/bin"; }
  void Sleep(int ms) override;

  bool RegKeyExists(const TRegKey& key) override { return registry_.KeyExists(key); }
  bool RegValueExists(const TRegKey& key, const std::string& name) override {
    return registry_.ValueExists(key, name);
  }
  bool RegReadString(const TRegKey& key, const std::string& name, std::string& value) override {
    return registry_.ReadString(key, name, value);
  }
  bool RegWriteString(const TRegKey& key, const std::string& name, const std::string& value) override {
    return registry_.WriteString(key, name, value);
  }
  bool RegDeleteValue(const TRegKey& key, const std::string& name) override {
    return registry_.DeleteValue(key, name);
  }
  bool RegDeleteKey(const TRegKey& key) override { return registry_.DeleteKey(key); }
  bool RegMoveKey(const TRegKey& from, const std::string& toPath) override {
    return registry_.MoveKey(from, toPath);
  }

  TUndoResult RemoveFont(const std::string&) override { return TUndoResult::NothingToUndo; }
  TUndoResult UnregisterComServer(const std::string&, const std::function<void()>&) override {
    return TUndoResult::NothingToUndo;
  }
  TUndoResult UnregisterAssembly(const std::string&, const std::string&,
                                 const std::function<void()>&) override {
    return TUndoResult::NothingToUndo;
  }
  TUndoResult UnregisterTypeLibrary(const std::string&) override { return TUndoResult::NothingToUndo; }
  TUndoResult SetWallpaper(const std::string&) override { return TUndoResult::NothingToUndo; }
  void BroadcastSettingChange(const std::string&) override {}
  void BroadcastFontChange() override {}
  bool DisableFsRedirection() override { return false; }
  void RestoreFsRedirection() override {}
  bool Restart() override;

  std::string ScriptExtension() const override { return ".sh"; }
  std::vector<std::string> SelfDeleteScript(const std::vector<std::string>& files) override;
  bool StartScript(const std::string& path, const std::string& workDir) override;

  // The program found on PATH, or empty.
  static std::string FindOnPath(const std::string& name);

 private:
  TStartResult Spawn(const std::vector<std::string>& argv, const std::string& workDir,
                     TWindowState show, bool wait, const std::function<void()>& pump);

  TRegistryStore registry_;
};

}  // namespace ctl::uninstall

// The removal engine's system interface on Windows: the real registry, files, processes,
// fonts, the registration tools, the command interpreter and elevation.
#pragma once

#include "uninstall/System.h"

namespace ctl::uninstall {

// The Windows implementation of TSystem. Paths use '\' as the separator, and links to folders are
// handled as links, never as folders to enter.
class TWinSystem : public TSystem {
 public:
  char PathDelimiter() const override { return '\\'; }
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  // Deletes a file, or a folder link itself without touching its target.
  bool DeleteFile(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool MakeWritable(const std::string& path) override;
  bool CopyFile(const std::string& from, const std::string& to) override;
  bool RemoveDirectory(const std::string& path) override;
  bool IsDirectoryEmpty(const std::string& path) override;
  std::vector<TDirEntry> ListDirectory(const std::string& path) override;
  // True for relative paths, drive roots, known system and profile folders, the folders above
  // them, and folders directly inside the system ones.
  bool IsProtectedFolder(const std::string& path) override;
  std::string ResolvePath(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string& bytes) override;
  bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines) override;
  bool DeleteIniValue(const std::string& file, const std::string& section,
                      const std::string& key) override;
  std::vector<TProcess> Processes() override;
  void Terminate(const std::vector<TProcess>& processes) override;
  TStartResult StartProgram(const TStartRequest& request,
                            const std::function<void()>& pump) override;
  bool OpenDefault(const std::string& target, TWindowState show) override;
  TStartResult RunCommandInterpreter(const std::string& command,
                                     const std::function<void()>& pump) override;
  bool IsAdministrator() override;
  std::string TempDir() override;
  std::string SystemDir() override;
  void Sleep(int ms) override;
  bool RegKeyExists(const TRegKey& key) override;
  bool RegValueExists(const TRegKey& key, const std::string& name) override;
  bool RegReadString(const TRegKey& key, const std::string& name, std::string& value) override;
  bool RegWriteString(const TRegKey& key, const std::string& name,
                      const std::string& value) override;
  bool RegDeleteValue(const TRegKey& key, const std::string& name) override;
  bool RegDeleteKey(const TRegKey& key) override;
  bool RegMoveKey(const TRegKey& from, const std::string& toPath) override;
  TUndoResult RemoveFont(const std::string& path) override;
  TUndoResult UnregisterComServer(const std::string& path,
                                  const std::function<void()>& pump) override;
  TUndoResult UnregisterAssembly(const std::string& regAsmExe, const std::string& path,
                                 const std::function<void()>& pump) override;
  TUndoResult UnregisterTypeLibrary(const std::string& path) override;
  TUndoResult SetWallpaper(const std::string& path) override;
  void BroadcastSettingChange(const std::string& area) override;
  void BroadcastFontChange() override;
  bool DisableFsRedirection() override;
  void RestoreFsRedirection() override;
  bool Restart() override;
  // The self-deletion script is a batch file, run by the command interpreter.
  std::string ScriptExtension() const override { return ".bat"; }
  std::vector<std::string> SelfDeleteScript(const std::vector<std::string>& files) override;
  bool StartScript(const std::string& path, const std::string& workDir) override;

 private:
  // The value saved by Wow64DisableWow64FsRedirection, which is handed back when redirection is
  // restored.
  void* redirection_ = nullptr;
  // True only between a successful DisableFsRedirection and the next RestoreFsRedirection. It
  // prevents nested disables and stops a restore without a prior disable.
  bool redirected_ = false;
};

}  // namespace ctl::uninstall

/*
 * Finds the per-user, program and temporary folders from environment variables, the password
 * database and /proc/self/exe; the folder results end with a separator.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"

namespace ctl {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ExePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

std::string AppDataDir() {
  std::string d = Env("CTL_APPDATA");
  if (d.empty()) d = Env("XDG_CONFIG_HOME");
  if (d.empty()) {
    std::string home = Env("HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    // With no HOME and no password entry the settings fall back to /tmp.
    d = home.empty() ? std::string("/tmp") : home + "/.config";
  }
  return IncludeTrailingSeparator(d);
}

std::string ProgramDir() {
  std::string exe = ExePath();
  // When the executable link cannot be read, the current folder "./" is used.
  return exe.empty() ? std::string("./") : IncludeTrailingSeparator(ExtractFileDir(exe));
}

std::string ProgramFileName() {
  std::string exe = ExePath();
  return exe.empty() ? std::string() : ExtractFileName(exe);
}

std::string TempDir() {
  std::string t = Env("TMPDIR");
  return IncludeTrailingSeparator(t.empty() ? std::string("/tmp") : t);
}

}  // namespace ctl

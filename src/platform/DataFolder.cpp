// The program's data folder: beside the program, or share/ctlconf of an installation under
// a prefix; and the per-user folder. The same on every system.
#include "platform/Files.h"
#include "platform/Folders.h"

namespace ctl {

std::string ProgramDataDirFor(const std::string& programDir) {
  const std::string dir = IncludeTrailingSeparator(programDir);
  auto holdsData = [](const std::string& d) {
    return FileExists(d + "R31sprav.ini") || DirectoryExists(d + "RE-D9");
  };
  if (holdsData(dir)) return dir;
  // The prefix is the program folder's parent; plain text operations keep the path's
  // own spelling and encoding.
  const std::string prefix = ExtractFileDir(ExcludeTrailingSeparator(dir));
  if (!prefix.empty()) {
    const std::string shared = IncludeTrailingSeparator(prefix) + "share/ctlconf/";
    if (holdsData(shared)) return shared;
  }
  return dir;
}

std::string ProgramDataDir() { return ProgramDataDirFor(ProgramDir()); }

std::string PerUserDataDir() { return AppDataDir() + "Tesmar/"; }

// Not inside the device library: a folder the library's build or installation owns must not
// collect the user's files (the next compile of the library would take them along, and an
// archive library has no folder to put them in).
std::string DefaultUserFolder() { return PerUserDataDir() + "USER/"; }

}  // namespace ctl

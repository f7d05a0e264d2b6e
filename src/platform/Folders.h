// Folders the programs work in.
#pragma once

#include <string>

namespace ctl {

// The per-user roaming application-data folder, with a trailing separator: $CTL_APPDATA
// when set (tests point it into their own temporary folder), else $XDG_CONFIG_HOME, else
// ~/.config.
std::string AppDataDir();

// The running program's folder, with a trailing separator, and its file name.
std::string ProgramDir();
std::string ProgramFileName();

// The temporary folder, with a trailing separator ($TMPDIR or /tmp).
std::string TempDir();

}  // namespace ctl

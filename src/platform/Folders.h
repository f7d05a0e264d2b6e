// Folders the programs work in.
#pragma once

#include <string>

namespace ctl {

// The per-user roaming application-data folder, with a trailing separator: $CTL_APPDATA
// when set (tests point it into their own temporary folder), else $XDG_CONFIG_HOME, else
// ~/.config.
std::string AppDataDir();

// The per-user folder of the toolset's programs (AppDataDir() + "Tesmar/"): the program
// settings, the logs and, unless the user names another, the user folder for configuration
// files ("USER/" in it).
std::string PerUserDataDir();
std::string DefaultUserFolder();

// The running program's folder, with a trailing separator, and its file name.
std::string ProgramDir();
std::string ProgramFileName();

// The folder that holds the program's data (the reference file R31sprav.ini and the sample
// library RE-D9), with a trailing separator. In the build tree and in a Windows
// installation the data lies beside the program; an installation under a prefix keeps the
// programs in PREFIX/bin and the data in PREFIX/share/ctlconf. The data folder of a
// program in programDir is programDir when it holds the reference file or the library,
// else programDir/../share/ctlconf/ when that holds one of them, else programDir (so the
// messages about missing data still name the program's own folder).
std::string ProgramDataDir();
std::string ProgramDataDirFor(const std::string& programDir);

// The temporary folder, with a trailing separator ($TMPDIR or /tmp).
std::string TempDir();

}  // namespace ctl

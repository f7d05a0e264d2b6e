// Start-up of the uninstaller: the own-name check, the description beside the program, the
// first stage (copy to the temporary folder and restart from there) and the second stage
// (the removal).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uninstall/System.h"
#include "uninstall/UninstallUi.h"

namespace ctl::uninstall {

// "Uninstall", "Uninstall1", "Uninstall2" or "CWUninstall", letter case ignored, with or
// without ".exe".
bool IsAcceptedProgramName(std::string_view fileName);

// The description's file name for a program file name: ".exe" (any case) replaced by
// ".ini", or ".ini" added when the name has no ".exe".
std::string DescriptionFileName(std::string_view programFileName);

// True when one of the arguments is the switch (letter case ignored).
bool HasSwitch(const std::vector<std::string>& args, std::string_view sw);

// Runs the program: `programPath` is the running file, `args` the arguments after it.
// Returns the exit code.
int RunUninstall(TSystem& sys, TUninstallUi& ui, const std::string& programPath,
                 const std::vector<std::string>& args);

}  // namespace ctl::uninstall

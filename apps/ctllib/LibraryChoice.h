// The device library a command reads a configuration with: the one given with --lib, else
// the one the file lies in, else the RE-D9 library in the data folder (ProgramDataDir).
#pragma once

#include <string>

namespace ctl::cli {

// Opens the shared library for file. False with a message when --lib names no library, or
// when none is found at all.
bool OpenLibraryFor(const std::string& file, const std::string& libPath, std::string& message);

}  // namespace ctl::cli

/*
 * Opens the shared device library for a file: a non-empty libPath alone decides, else the library
 * the file lies in, else RE-D9 under the program data folder, with a message on failure.
 */
#include "LibraryChoice.h"

#include "library/LibraryFiles.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace ctl::cli {

bool OpenLibraryFor(const std::string& file, const std::string& libPath, std::string& message) {
  LibraryFiles& lib = SharedLibrary();
  if (!libPath.empty()) {
    if (lib.OpenPath(libPath)) return true;
    message = "no device library at '" + libPath + "'";
    return false;
  }
  lib.LocateFrom(file);
  if (!lib.Valid()) lib.OpenPath(ProgramDataDir() + "RE-D9");
  if (lib.Valid()) return true;
  message = "no device library found (use --lib PATH)";
  return false;
}

}  // namespace ctl::cli

// File helpers. Every file written for the user goes through WriteFileAtomic: a temporary
// file in the same folder, flushed, then renamed over the old one, so a failed write never
// leaves a truncated file behind.
#pragma once

#include <string>
#include <string_view>

namespace ctl {

// Reads a whole file. On failure returns false with a message in *error (when given).
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr);

// Writes bytes to path through a temporary file and a rename. On failure the old file is
// left untouched and *error says why.
bool WriteFileAtomic(const std::string& path, std::string_view bytes,
                     std::string* error = nullptr);

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);  // a directory (links followed)
// Creates a directory with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Path helpers on '/'-separated paths; a '\\' in a name from a Windows settings file is
// also taken as a separator by the functions that split.
std::string IncludeTrailingSeparator(std::string_view path);
std::string ExcludeTrailingSeparator(std::string_view path);
std::string ExtractFileName(std::string_view path);  // after the last separator
std::string ExtractFileDir(std::string_view path);   // before the last separator
std::string ExtractFileExt(std::string_view path);   // ".ext" of the file name, or empty
std::string ChangeFileExt(std::string_view path, std::string_view ext);

}  // namespace ctl

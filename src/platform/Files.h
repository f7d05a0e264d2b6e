// File helpers. Every file written for the user goes through WriteFileAtomic: a temporary
// file in the same folder, flushed, then renamed over the old one, so a failed write never
// leaves a truncated file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctl {

// Caps on files read whole. A file from outside may be a device, a pipe or absurdly large
// (given by mistake or on purpose); it is refused with a message instead of filling memory
// or blocking. Each format gets a cap well above any real file of its kind.
inline constexpr uint64_t kMaxFileSize = 64ull << 20;          // anything else
inline constexpr uint64_t kMaxTaskFileSize = 16ull << 20;      // configurations (.tsk)
inline constexpr uint64_t kMaxSettingsFileSize = 4ull << 20;   // INI files, parameter lists
inline constexpr uint64_t kMaxTextSourceSize = 16ull << 20;    // text forms of library files
inline constexpr uint64_t kMaxCopyFileSize = 1ull << 30;       // whole files copied as they are

// Reads a whole regular file of at most maxSize bytes. Devices, pipes, sockets and folders
// are refused without reading (a pipe is never waited on). On failure returns false, leaves
// bytes empty and puts a message into *error (when given).
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr,
                   uint64_t maxSize = kMaxFileSize);

// Writes bytes to path through a temporary file and a rename. On failure the old file is
// left untouched and *error says why.
bool WriteFileAtomic(const std::string& path, std::string_view bytes,
                     std::string* error = nullptr);

// The real path of an existing file or folder (links resolved); empty when there is none.
std::string RealPath(const std::string& path);
// True when real (a real path) is the folder realDir or lies below it.
bool PathWithin(const std::string& real, const std::string& realDir);
// True when both names lead to the same existing file (hard and symbolic links included).
bool SameFile(const std::string& a, const std::string& b);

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

// File-system calls with the program's UTF-8 names. On POSIX a name is its bytes and these
// are the plain calls. On Windows the 8-bit calls (open, stat, fopen, a std::filesystem::path
// made from a std::string) read the name in the ANSI code page, so a folder such as
// "C:\Users\Иван\Документы" is not found or, worse, another file is opened: these go
// through UTF-16 and the wide calls instead. Shared code names files only through these
// and the helpers of Files.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace ctl {

// The file-system path for a UTF-8 name, and back.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// ::open with a UTF-8 name (_wopen on Windows); flags and mode as for ::open. -1 and errno
// on failure.
int OpenFileUtf8(const std::string& path, int flags, int mode = 0);
// std::fopen with a UTF-8 name (_wfopen on Windows).
std::FILE* FopenUtf8(const std::string& path, const char* mode);

// What ::stat says of a name (links followed).
struct PathStatus {
  bool exists = false;
  bool regular = false;    // a regular file
  bool directory = false;
  uint64_t size = 0;       // for a regular file
  int error = 0;           // errno when it does not exist (ENOENT: no such name)
};
PathStatus StatUtf8(const std::string& path);

// Renames from to to, replacing a file already called to (MoveFileExW on Windows, where a
// plain rename refuses). False and errno set on failure.
bool RenameOver(const std::string& from, const std::string& to);
// Removes a file (not a folder). False when it could not be removed or was not there.
bool RemoveFileUtf8(const std::string& path);
// Makes one folder (the parent must exist); false and errno when it could not.
bool MakeFolderUtf8(const std::string& path);
// Removes an empty folder.
bool RemoveFolderUtf8(const std::string& path);
// mkdtemp: the trailing XXXXXX of tmpl made unique and the folder made (private on POSIX);
// tmpl then holds its name. False and errno when no folder could be made.
bool MakeTempFolderUtf8(std::string& tmpl);

}  // namespace ctl

// Force-included into every file of the mingw build: the few POSIX names that code shared
// with the Linux build uses for plain files, folders and the environment, mapped onto the
// C runtime of Windows. Terminals, sockets and processes have real Win32 code instead.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifndef O_CLOEXEC
// Every open of the shared code asks for O_CLOEXEC: binary mode goes with it, so that no
// CR LF or Ctrl-Z is ever translated.
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

#ifdef __cplusplus
#include <random>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline unsigned geteuid() { return 1000; }  // never the superuser's 0
inline unsigned getuid() { return 1000; }
inline int mkdir(const char* path, int /*mode*/) { return _mkdir(path); }
// Replaces the trailing XXXXXX with random characters and makes the folder.
inline char* mkdtemp(char* tmpl) {
  size_t n = strlen(tmpl);
  if (n < 6) return nullptr;
  static std::random_device rd;
  const char set[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) tmpl[i] = set[rd() % (sizeof set - 1)];
    if (_mkdir(tmpl) == 0) return tmpl;
  }
  return nullptr;
}
inline int chmod(const wchar_t* path, int mode) { return _wchmod(path, mode); }
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
inline int mkfifo(const char*, int) {  // no named pipes in the file system
  errno = ENOSYS;
  return -1;
}
#endif  // __cplusplus
#endif  // _WIN32

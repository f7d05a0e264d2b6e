/*
 * Implements the uninstaller's system services on POSIX. File and folder operations are built on
 * lstat, so links are seen as themselves; the process list is read from /proc; programs start
 * through fork and execv. Spawn is the single launch path that StartProgram, OpenDefault,
 * RunCommandInterpreter, Restart and StartScript all go through. It reports a failed chdir or exec
 * back through a close-on-exec pipe, and it either waits while calling a pump callback or detaches
 * a grandchild. IsProtectedFolder guards deletion by checking both the resolved and the written
 * path against fixed folder tables and the home folder.
 */
#include "uninstall/PosixSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "uninstall/CommandLine.h"

namespace ctl::uninstall {
namespace {

bool LStat(const std::string& path, struct stat& st) {
  // An empty path is refused before the call. lstat does not follow a final link, so every check
  // built on this sees a link as a link, not as its target.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  // realpath resolves every link and every . or .. part, and fails when any part does not exist;
  // callers then test for the empty result.
  if (::realpath(path.c_str(), buf)) return buf;
  return {};
}

std::string HomeFolder() {
  const char* h = std::getenv("HOME");
  // An unset or empty HOME falls back to the password entry of the real user id. With neither, the
  // result is empty and callers skip the home check.
  if (h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return {};
}

bool IsNumber(const char* s) {
  // Only non-empty, all-digit names pass, which picks out the per-process folders of /proc and
  // skips names such as self.
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The executable a process runs, as the kernel resolved it; empty when it cannot be known
// (another user's process, a kernel thread, a process that ended).
std::string ExeOf(int pid) {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so one byte of the buffer is kept free and only the n bytes
  // it returned are used.
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  static constexpr std::string_view kDeleted = " (deleted)";
  // On Linux the link text ends in " (deleted)" when the file was removed or replaced. For
  // example, "/opt/app/run (deleted)" becomes "/opt/app/run", so a running program whose file is
  // already gone still matches its recorded path.
  if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    exe.resize(exe.size() - kDeleted.size());
  return exe;
}

// Folders of the system itself: neither they nor a folder directly inside them may be
// deleted whole.
constexpr std::string_view kSystemFolders[] = {
    "/bin",  "/boot", "/dev",  "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/lost+found",
    "/media", "/mnt", "/proc", "/root", "/run", "/sbin", "/snap", "/srv",  "/sys",    "/tmp",
    "/usr",  "/usr/local", "/var"};
// Folders that stay themselves while a product may own a folder inside them.
constexpr std::string_view kSharedFolders[] = {"/opt"};

std::string_view ParentOf(std::string_view path) {
  // For example, "/usr/share" gives "/usr", "/usr" gives "/", and a path with no slash gives
  // empty, which matches no table entry.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

bool IsSystemFolder(std::string_view path) {
  // The root and the shared folders are protected only as themselves, while each system folder
  // also protects its direct children. So "/usr/share" and "/usr/local/x" are protected, but
  // "/usr/share/app" and "/opt/app" are not.
  if (path == "/") return true;
  for (std::string_view f : kSharedFolders)
    if (path == f) return true;
  for (std::string_view f : kSystemFolders)
    if (path == f || ParentOf(path) == f) return true;
  return false;
}

bool Alive(int pid) {
  // The state letter sits one space after the last ')' in /proc/PID/stat. The command name inside
  // the parentheses may itself hold ')' or spaces, hence rfind. A zombie ('Z') or a missing file
  // counts as not alive.
  std::string stat;
  if (!ReadFileBytes("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

// The default store lies under the per-user application data folder, so each user has a separate
// registry store.
TPosixSystem::TPosixSystem() : registry_(AppDataDir() + "Tesmar/registry/") {}
TPosixSystem::TPosixSystem(std::string registryFolder) : registry_(std::move(registryFolder)) {}

// ---------------------------------------------------------------- files

bool TPosixSystem::FileExists(const std::string& path) {
  struct stat st{};
  // Anything that is not a folder counts as a file here, including links (even dangling ones),
  // devices and sockets.
  return LStat(path, st) && !S_ISDIR(st.st_mode);
}

bool TPosixSystem::DirectoryExists(const std::string& path) {
  struct stat st{};
  return LStat(path, st) && S_ISDIR(st.st_mode);
}

bool TPosixSystem::DeleteFile(const std::string& path) {
  struct stat st{};
  // Folders are refused. A link is unlinked itself; its target is never touched.
  if (!LStat(path, st) || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool TPosixSystem::IsReadOnly(const std::string& path) {
  struct stat st{};
  // Links are never reported read-only. Only the owner write bit is checked, whichever user runs
  // this.
  return LStat(path, st) && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

bool TPosixSystem::MakeWritable(const std::string& path) {
  struct stat st{};
  if (!LStat(path, st) || S_ISLNK(st.st_mode)) return false;
  // Keeps the permission, set-id and sticky bits (07777) and only adds owner write. Links are
  // refused because chmod would change their target instead.
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool TPosixSystem::CopyFile(const std::string& from, const std::string& to) {
  struct stat src{}, dst{};
  // Unlike the lstat-based checks, stat follows links here, so a link to a regular file is copied
  // as its target's content.
  if (::stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  // When source and destination are the same file (same device and inode, for example reached
  // through a link or another spelling), the copy counts as done and nothing is rewritten.
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return true;
  std::string bytes;
  // The whole file is read into memory, up to kMaxCopyFileSize, and then written through
  // WriteFileAtomic.
  if (!ReadFileBytes(from, bytes, nullptr, kMaxCopyFileSize) || !WriteFileAtomic(to, bytes))
    return false;
  // The source's permission bits, execute included, are applied to the copy. A failing chmod makes
  // the call return false even though the bytes were written.
  return ::chmod(to.c_str(), src.st_mode & 07777) == 0;
}

bool TPosixSystem::RemoveDirectory(const std::string& path) {
  // rmdir removes only an empty folder, so contents are never deleted here. An empty path is
  // refused.
  return !path.empty() && ::rmdir(path.c_str()) == 0;
}

bool TPosixSystem::IsDirectoryEmpty(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  // A folder that cannot be opened is reported as not empty, so callers will not treat it as
  // removable.
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

std::vector<TDirEntry> TPosixSystem::ListDirectory(const std::string& path) {
  std::vector<TDirEntry> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Kind starts as File, so an entry whose lstat fails (for example, one removed meanwhile)
    // stays File.
    TDirEntry entry{e->d_name, TEntryKind::File};
    struct stat st{};
    if (LStat(IncludeTrailingSeparator(path) + e->d_name, st)) {
      // Link is tested before Directory, so a link to a folder is reported as a link and a walk
      // through the listing does not enter its target.
      if (S_ISLNK(st.st_mode)) entry.kind = TEntryKind::Link;
      else if (S_ISDIR(st.st_mode)) entry.kind = TEntryKind::Directory;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

bool TPosixSystem::IsProtectedFolder(const std::string& path) {
  // A relative or empty path cannot be judged and is treated as protected.
  if (path.empty() || path[0] != '/') return true;
  struct stat st{};
  std::string real;
  // For a link, the link itself is what would be deleted, so only its parent folder is resolved;
  // resolving the whole path would judge the target instead.
  if (LStat(path, st) && S_ISLNK(st.st_mode)) {
    // The link itself: its folder resolved, its own name kept.
    std::string dir = RealPath(ExtractFileDir(path));
    std::string name = ExtractFileName(ExcludeTrailingSeparator(path));
    // A name of . or .. would make the joined path mean another folder, so it leaves real empty
    // and the path protected.
    if (!dir.empty() && !name.empty() && name != "." && name != "..")
      real = dir == "/" ? "/" + name : dir + "/" + name;
  } else {
    real = RealPath(path);
  }
  // When resolution fails, because the path or its folder does not exist, the path is treated as
  // protected.
  if (real.empty()) return true;
  // The path as written counts too: /tmp/x stays protected where /tmp is a link.
  std::string written = ExcludeTrailingSeparator(std::filesystem::path(path).lexically_normal().string());
  if (written.empty()) written = "/";
  if (IsSystemFolder(real) || IsSystemFolder(written)) return true;
  std::string home = HomeFolder();
  // HOME may pass through a link, so both the given and the resolved home are checked.
  std::string realHome = home.empty() ? std::string() : RealPath(home);
  for (const std::string& h : {home, realHome}) {
    if (h.empty()) continue;
    std::string hh = ExcludeTrailingSeparator(h);
    // The home folder itself, or a folder that holds it.
    if (real == hh || (hh.size() > real.size() && hh.compare(0, real.size(), real) == 0 && hh[real.size()] == '/'))
      return true;
  }
  return false;
}

std::string TPosixSystem::ResolvePath(const std::string& path) { return RealPath(path); }

bool TPosixSystem::ReadFile(const std::string& path, std::string& bytes) { return ReadFileBytes(path, bytes); }

bool TPosixSystem::WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  // Every line ends in "\n", the last one included.
  for (const std::string& l : lines) text += l + "\n";
  return WriteFileAtomic(path, text);
}

bool TPosixSystem::DeleteIniValue(const std::string& file, const std::string& section, const std::string& key) {
  IniFile ini(file);
  // An unreadable file or a missing key gives false without rewriting the file.
  if (!ini.LoadError().empty() || !ini.ValueExists(section, key)) return false;
  ini.DeleteKey(section, key);
  return ini.UpdateFile();
}

// ---------------------------------------------------------------- processes

std::vector<TProcess> TPosixSystem::Processes() {
  std::vector<TProcess> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  // The own process is left out, so the uninstaller never terminates itself.
  const int self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    if (!IsNumber(e->d_name)) continue;
    int pid = std::atoi(e->d_name);
    if (pid == self) continue;
    std::string exe = ExeOf(pid);
    // Processes whose executable cannot be read (other users' processes, kernel threads) and
    // zombies are left out.
    if (!exe.empty() && Alive(pid)) out.push_back({pid, std::move(exe)});
  }
  ::closedir(d);
  return out;
}

void TPosixSystem::Terminate(const std::vector<TProcess>& processes) {
  // Only a process that still runs what it ran when it was listed is signalled.
  auto same = [](const TProcess& p) { return Alive(p.pid) && ExeOf(p.pid) == p.exe; };
  // Only processes that accepted SIGTERM are waited on and later killed.
  std::vector<TProcess> sent;
  for (const TProcess& p : processes)
    if (same(p) && ::kill(p.pid, SIGTERM) == 0) sent.push_back(p);
  // A program gets a second to end by itself before it is killed.
  for (int i = 0; i < 20; ++i) {
    bool any = false;
    for (const TProcess& p : sent) any = any || Alive(p.pid);
    if (!any) return;
    // 20 rounds of 50 ms make the one second. The loop ends early once none of the signalled
    // processes is alive.
    Sleep(50);
  }
  // Survivors get SIGKILL, again only after the same check, because a pid that ended during the
  // wait may already belong to another process.
  for (const TProcess& p : sent)
    if (same(p)) ::kill(p.pid, SIGKILL);
}

std::string TPosixSystem::FindOnPath(const std::string& name) {
  const char* p = std::getenv("PATH");
  // Without PATH, a fixed default list is searched.
  std::string path = p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // start can equal size when PATH ends in ':', which gives a final empty entry. Empty entries are
  // skipped rather than read as the current folder.
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = IncludeTrailingSeparator(dir) + name;
      struct stat st{};
      // stat follows links, so a link to an executable file is found. Folders, and files this user
      // may not execute, are skipped.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

TStartResult TPosixSystem::Spawn(const std::vector<std::string>& argv, const std::string& workDir,
                                 TWindowState show, bool wait, const std::function<void()>& pump) {
  TStartResult result;
  // An empty argv or program name returns started false without forking.
  if (argv.empty() || argv[0].empty()) return result;
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  // execv takes non-const pointers, hence the const_cast. The strings stay owned by argv, which
  // the child keeps in its copy of memory until exec.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* dir = workDir.empty() ? nullptr : workDir.c_str();
  const bool hidden = show == TWindowState::Hidden;

  int fds[2];
  // O_CLOEXEC makes a successful exec close the write end, so the parent's read sees end of file
  // (n == 0). A failed chdir or exec instead writes errno into the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  // execChild runs only in a child after fork and never returns: it either replaces the process or
  // exits with 127.
  auto execChild = [&]() {
    if (dir && ::chdir(dir) != 0) {
      int err = errno;
      (void)!::write(fds[1], &err, sizeof err);
      ::_exit(127);
    }
    if (hidden) {
      // A hidden child gets /dev/null as stdin, stdout and stderr. The extra descriptor is closed
      // unless it already is one of 0 to 2.
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
    }
    ::execv(args[0], args.data());
    int err = errno;
    (void)!::write(fds[1], &err, sizeof err);
    ::_exit(127);
  };

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]), ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // A waited child execs directly, so pid is the program itself and its exit status is the
    // program's.
    if (wait) execChild();
    // Not waited for: a grandchild in its own session runs on after we end, and the
    // child is reaped at once so that no zombie stays.
    ::setsid();
    // The intermediate child exits 0 after forking (127 if the fork fails). The grandchild
    // inherits the pipe's write end, so the parent's read still learns its exec outcome.
    pid_t g = ::fork();
    if (g == 0) execChild();
    ::_exit(g < 0 ? 127 : 0);
  }
  ::close(fds[1]);
  // The parent's write end is closed just before this; otherwise the read would never see end of
  // file. The read blocks until an errno arrives or every write end is closed by exec or exit, and
  // EINTR retries it.
  int err = 0;
  ssize_t n;
  do n = ::read(fds[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  // When not waiting, the intermediate child is reaped at once. started is true only when no errno
  // came through the pipe and the grandchild fork succeeded.
  if (!wait) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.started = n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
  }
  // n > 0 means the child wrote errno and exited with 127. It is reaped so that no zombie remains,
  // and started stays false.
  if (n > 0) {  // exec failed
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return result;
  }
  result.started = true;
  // Polls without blocking every 100 ms and calls pump between polls so the caller's interface
  // keeps working.
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // A program ended by a signal gets 128 plus the signal number, as shells report it; for
      // example, SIGKILL (9) gives 137.
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      return result;
    }
    // Any waitpid error other than EINTR ends the wait with exit code -1.
    if (r < 0 && errno != EINTR) {
      result.exitCode = -1;
      return result;
    }
    if (pump) pump();
    Sleep(100);
  }
}

TStartResult TPosixSystem::StartProgram(const TStartRequest& request, const std::function<void()>& pump) {
  std::string file = request.file;
  if (file.empty()) return {};
  // A document is opened with its program, as the system's start of a file does.
  if (::access(file.c_str(), X_OK) != 0) {
    TStartResult r;
    // Anything this user cannot execute, a missing file included, goes to OpenDefault. The
    // request's parameters, workDir and wait are not used then.
    r.started = OpenDefault(file, request.show);
    return r;
  }
  // A relative program path is made absolute because execv does not search PATH and the child
  // changes to workDir before exec.
  if (file[0] != '/') {
    std::string real = RealPath(file);
    if (!real.empty()) file = real;
  }
  std::vector<std::string> argv;
  // Elevation is tried only when not already root. Without pkexec on PATH, the program starts
  // unelevated.
  if (request.elevate && ::geteuid() != 0) {
    std::string pkexec = FindOnPath("pkexec");
    if (!pkexec.empty()) argv.push_back(pkexec);
  }
  argv.push_back(file);
  // Parameters become separate arguments, so no shell interprets them.
  for (std::string& a : SplitParameters(request.parameters)) argv.push_back(std::move(a));
  return Spawn(argv, request.workDir, request.show, request.wait, pump);
}

bool TPosixSystem::OpenDefault(const std::string& target, TWindowState show) {
  // A target that looks like an option would be read as one.
  if (target.empty() || target[0] == '-') return false;
  std::string xdg = FindOnPath("xdg-open");
  if (xdg.empty()) return false;
  // xdg-open is started detached, so started reports only that it launched.
  return Spawn({xdg, target}, {}, show, false, {}).started;
}

TStartResult TPosixSystem::RunCommandInterpreter(const std::string& command, const std::function<void()>& pump) {
  // The whole command is one argument to sh -c, so the shell interprets it. The call waits for the
  // command to end.
  return Spawn({"/bin/sh", "-c", command}, {}, TWindowState::Normal, true, pump);
}

bool TPosixSystem::IsAdministrator() {
  // getgroups(0, nullptr) returns the number of supplementary groups. The second call may return
  // fewer if the groups changed, hence the resize. The effective group is added because the list
  // may not contain it.
  if (::geteuid() == 0) return true;
  int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0) n = ::getgroups(n, groups.data());
  groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  groups.push_back(::getegid());
  for (gid_t g : groups) {
    group grp{}, *res = nullptr;
    // Each lookup gets a fixed 16 KiB buffer. A group whose entry does not fit makes getgrgid_r
    // fail, and that group is skipped.
    std::vector<char> buf(16384);
    if (::getgrgid_r(g, &grp, buf.data(), buf.size(), &res) != 0 || !res) continue;
    std::string name = res->gr_name;
    if (name == "sudo" || name == "wheel" || name == "admin") return true;
  }
  return false;
}

// The trailing separator is removed so that RunUninstall can compare this with the program's
// folder.
std::string TPosixSystem::TempDir() { return ExcludeTrailingSeparator(ctl::TempDir()); }

void TPosixSystem::Sleep(int ms) {
  // Zero or negative durations return at once.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TPosixSystem::Restart() {
  std::string systemctl = FindOnPath("systemctl");
  if (systemctl.empty()) return false;
  TStartResult r = Spawn({systemctl, "reboot"}, {}, TWindowState::Hidden, true, {});
  // Only a start with exit code 0 counts as success.
  if (r.started && r.exitCode == 0) return true;
  // Refused: ask again with the rights to do it.
  std::string pkexec = FindOnPath("pkexec");
  // As root, pkexec cannot add rights, so a refusal ends here.
  if (pkexec.empty() || ::geteuid() == 0) return false;
  r = Spawn({pkexec, systemctl, "reboot"}, {}, TWindowState::Hidden, true, {});
  return r.started && r.exitCode == 0;
}

std::vector<std::string> TPosixSystem::SelfDeleteScript(const std::vector<std::string>& files) {
  // The script waits two seconds so that the uninstaller can exit before its files are removed.
  // Each path is shell-quoted and follows --, so a name starting with '-' is not read as an
  // option.
  std::vector<std::string> lines{"#!/bin/sh", "sleep 2"};
  for (const std::string& f : files) lines.push_back("rm -f -- " + ShellQuote(f));
  return lines;
}

bool TPosixSystem::StartScript(const std::string& path, const std::string& workDir) {
  // /bin/sh runs the script, so it needs no execute bit. It is started detached so that it runs on
  // after this process ends.
  return Spawn({"/bin/sh", path}, workDir, TWindowState::Hidden, false, {}).started;
}

}  // namespace ctl::uninstall

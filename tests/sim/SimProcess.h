// ctlsim started as a child process of a test, with its first lines read.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace ctl::simtest {

inline const std::string kBin = std::string(CTL_BIN_DIR) + "/";

inline bool Exists(const std::string& f) {
  return access(f.c_str(), X_OK) == 0;
}

// One ctlconf-cli run with its own per-user folder; standard output is kept, standard
// error dropped, and nothing is ever read from standard input.
struct CliRun {
  int code = -1;
  std::string out;
};

inline CliRun RunCtlconfCli(const std::string& args, const std::string& appdata,
                            const std::string& env = "") {
  CliRun r;
  std::string cmd = env + " CTL_APPDATA='" + appdata + "' '" + kBin + "ctlconf-cli' " + args +
                    " </dev/null 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int status = pclose(f);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A fresh per-user folder under $CTL_TEST_TMP (or /tmp), named after the test file.
inline std::string TempAppData(const std::string& prefix) {
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  std::string tmpl = base + "/" + prefix + "-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : "/tmp";
}

// ctlsim running in the background, with its first lines read.
class SimProcess {
 public:
  // withStderr: the warnings on stderr are read with the lines on stdout.
  SimProcess(const std::vector<std::string>& args, const std::string& appdata,
             bool withStderr = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      if (withStderr) dup2(fds[1], 2);
      close(fds[0]);
      setenv("CTL_APPDATA", appdata.c_str(), 1);
      std::vector<char*> argv;
      std::string prog = kBin + "ctlsim";
      argv.push_back(prog.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    // Read until "ready" (or 10 s).
    for (int i = 0; i < 100 && text_.find("ready\n") == std::string::npos; ++i) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, size_t(n));
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  const std::string& Text() const { return text_; }
  // The value after "<key> " on its line.
  std::string Line(const std::string& key) const {
    size_t p = text_.find(key + " ");
    if (p == std::string::npos) return "";
    size_t e = text_.find('\n', p);
    return text_.substr(p + key.size() + 1, e - p - key.size() - 1);
  }
  std::string Port(const std::string& key) const {
    std::string v = Line(key);
    return v.substr(v.rfind(':') + 1);
  }
  // What it printed after the first lines; call once it has ended.
  std::string Rest() {
    std::string t;
    char buf[4096];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0) t.append(buf, size_t(n));
    return t;
  }
  // Sends a signal and waits for the exit status.
  int Stop(int sig) {
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace ctl::simtest

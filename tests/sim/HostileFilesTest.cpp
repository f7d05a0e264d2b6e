// Files from outside given to the programs: a device, a pipe and files far larger than
// their kind. Each is refused at once with its reason; none may block, fill memory or be
// taken as valid.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SimProcess.h"
#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;
using ctl::simtest::Exists;
using ctl::simtest::kBin;
using ctl::simtest::SimProcess;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kBin + "ctlsim") || !Exists(kBin + "ctlconf-cli"))
      GTEST_SKIP() << "programs not built";
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hostileXXXXXX";
    fs::create_directories(fs::path(tmpl).parent_path());
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // Sparse: large to the programs, nothing on disk.
    for (auto [name, size] : {std::pair{"big.tsk", 100ull << 20}, std::pair{"big.ini", 100ull << 20}}) {
      ASSERT_TRUE(ctl::WriteFileAtomic(Path(name), ""));
      fs::resize_file(Path(name), size);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Runs a program with a time limit that only a hang reaches; exit code and all output.
  std::pair<int, std::string> Run(const std::string& program, const std::string& args) const {
    std::string cmd = "CTL_APPDATA='" + dir_ + "' timeout 60 '" + kBin + program + "' " + args + " 2>&1";
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return {-1, out};
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int status = pclose(f);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  std::string dir_;
};

TEST_F(HostileFiles, CtlconfCliRefusesThemAsLinkFilesAndConfigurations) {
  struct Case {
    std::string args;
    const char* message;  // nullptr: any message, the exit status says enough
  } cases[] = {
      {"find 1 --link /dev/zero", "\"/dev/zero\": это устройство, а не обычный файл"},
      {"find 1 --link '" + Path("fifo") + "'", "это канал, а не обычный файл"},
      {"find 1 --link '" + Path("big.ini") + "'", "файл слишком велик (больше 4 МиБ)"},
      {"queue write /dev/zero --tcp 127.0.0.1:1", nullptr},
      {"queue write '" + Path("fifo") + "' --tcp 127.0.0.1:1", nullptr},
      {"queue write '" + Path("big.tsk") + "' --tcp 127.0.0.1:1", "файл слишком велик (больше 16 МиБ)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto [code, out] = Run("ctlconf-cli", c.args);
    EXPECT_EQ(code, 1) << out;  // 124 would be a hang cut off by the time limit
    if (c.message) EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

// The simulator starts without the file and says why it was not used.
TEST_F(HostileFiles, CtlsimNamesThemAndStartsWithout) {
  struct Case {
    std::string option, file;
    const char* message;
  } cases[] = {
      {"--config", "/dev/zero", "это устройство, а не обычный файл"},
      {"--config", Path("fifo"), "это канал, а не обычный файл"},
      {"--config", Path("big.tsk"), "файл слишком велик (больше 16 МиБ)"},
      {"--params", "/dev/zero", "это устройство, а не обычный файл"},
      {"--params", Path("fifo"), "это канал, а не обычный файл"},
      {"--params", Path("big.ini"), "файл слишком велик (больше 4 МиБ)"},
      {"--sprav", Path("fifo"), "это канал, а не обычный файл"},
      {"--sprav", Path("big.ini"), "файл слишком велик (больше 4 МиБ)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.option + " " + c.file);
    SimProcess sim({"--tcp", "127.0.0.1:0", c.option, c.file}, dir_, true);
    EXPECT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
    EXPECT_NE(sim.Text().find(c.message), std::string::npos) << sim.Text();
  }
}

}  // namespace

// ctlconf-cli types as a user runs it: the shipped reference file and library beside the
// program, other ones given by options, JSON and text, and the exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ops/ConfigurationState.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

// Exit status and captured output of one run; status stays -1 unless the process exited normally.
struct CliResult {
  int status = -1;
  std::string out, err;
};

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class TypesCli : public ::testing::Test {
 protected:
  // Skips the suite unless the program and the library directory beside it are built.
  void SetUp() override {
    cli = std::string(CTL_BIN_DIR) + "/ctlconf-cli";
    if (!fs::exists(cli) || !fs::exists(std::string(CTL_BIN_DIR) + "/RE-D9"))
      GTEST_SKIP() << "ctlconf-cli or the sample library is not built";
    const char* base = std::getenv("CTL_TEST_TMP");
    // Each process gets its own work directory, under CTL_TEST_TMP or the system temp directory.
    dir = fs::path(base ? base : fs::temp_directory_path().string()) /
          ("types_cli_" + std::to_string(::getpid()));
    // Removing the directory first keeps output left over from an earlier run with the same pid
    // out of the results.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Runs the "types" command through the shell, with stdout and stderr sent to files in dir. Stdin
  // comes from /dev/null, so the program cannot wait for input. The args are pasted in unquoted,
  // so paths in them must contain no spaces.
  CliResult Cli(const std::string& args) {
    CliResult r;
    const std::string cmd = cli + " types " + args + " >" + (dir / "out").string() + " 2>" +
                            (dir / "err").string() + " </dev/null";
    const int s = std::system(cmd.c_str());
    // A run ended by a signal maps to -1.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = Slurp(dir / "out");
    r.err = Slurp(dir / "err");
    return r;
  }
  // Every call overwrites the same ref.ini, so a later call changes what an earlier returned path
  // holds.
  std::string Reference(const std::string& text) {
    const fs::path p = dir / "ref.ini";
    std::ofstream(p) << text;
    return p.string();
  }
  std::string cli;
  fs::path dir;
};

// Without options, the shipped reference and library are used. The newest type, 1108, appears as
// "newest" in JSON and gets a trailing "*" in text. Text shows "исполнение:" only where the
// execution differs from the name.
TEST_F(TypesCli, ShippedFilesListEverySampleType) {
  CliResult r = Cli("--json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"ok\":true,\"newest\":\"1108\",\"types\":["
      "{\"code\":\"06C0\",\"key\":\"06C0\",\"name\":\"R-31 исп. 00 (CAN-BUS)\","
      "\"execution\":\"исп. 00 (CAN-BUS)\"},"
      "{\"code\":\"06C5\",\"key\":\"06C5\",\"name\":\"R-31 исп. 05 (GSM/GPRS)\","
      "\"execution\":\"исп. 05 (GSM/GPRS)\"},"
      "{\"code\":\"06C8\",\"key\":\"06C8\",\"name\":\"R-41 GPRS\",\"execution\":\"R-41 GPRS\"},"
      "{\"code\":\"06C9\",\"key\":\"06C9\",\"name\":\"R-41 CSD/GPRS\","
      "\"execution\":\"R-41 CSD/GPRS\"},"
      "{\"code\":\"1108\",\"key\":\"1108\",\"name\":\"R-41M\",\"execution\":\"R-41M\"}]}\n");
  r = Cli("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "06C0  R-31 исп. 00 (CAN-BUS)  исполнение: исп. 00 (CAN-BUS)\n"
            "06C5  R-31 исп. 05 (GSM/GPRS)  исполнение: исп. 05 (GSM/GPRS)\n"
            "06C8  R-41 GPRS\n"
            "06C9  R-41 CSD/GPRS\n"
            "1108  R-41M  *\n");
}

TEST_F(TypesCli, WarningsFailuresAndUsage) {
  // The newest type's description missing: listed without it, with the warning.
  CliResult r = Cli("--json --reference " + Reference("[Names]\n06C0=A_\n0ABC=A_\nAll=A_\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"newest\":\"06C0\",\"types\":[{\"code\":\"06C0\",\"key\":"
            "\"06C0\",\"name\":\"R-31 исп. 00 (CAN-BUS)\",\"execution\":\"\"}],"
            "\"warning\":\"" +
                std::string(kMsgNewModulesMissing) + "\"}\n");

  // With --json, even a failure goes to stdout as an ok:false object, and the exit status is 1.
  r = Cli("--json --reference " + (dir / "none.ini").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Отсутствует справочный файл " +
                       (dir / "none.ini").string() + "\"}\n");

  // Without --json, the error goes to stderr, prefixed by the program and command names.
  r = Cli("--reference " + Reference("[Names]\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ctlconf-cli types: " + std::string(kMsgNoNamesSection) + "\n");

  // A library that does not open: no module is described, and the reason is given.
  r = Cli("--library " + (dir / "nolib").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kMsgNoModules), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Не удалось открыть RE-D9 " + (dir / "nolib").string()), std::string::npos)
      << r.err;

  // An unknown option and an option missing its value both exit with status 2.
  EXPECT_EQ(Cli("--bogus").status, 2);
  EXPECT_EQ(Cli("--library").status, 2);
}

}  // namespace
}  // namespace ctl

// ctlconf-cli as a user runs it: the program against a controller on a pseudo-terminal
// published as a COM port, text and JSON output, exit statuses, and secrets kept out of
// the output and the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PtyController.h"
#include "platform/ComName.h"
#include "platform/Socket.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

// One program run: the exit status (-1 if the process did not exit normally) and all it wrote to
// standard output and standard error.
struct CliRun {
  int status = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  // Skips when the program is not built. Otherwise it makes a fresh temporary folder, points
  // CTL_APPDATA at it with a trailing slash, and links the pseudo-terminal there as COM port 7.
  // The child process inherits the environment, so --com 7 reaches the fake controller.
  void SetUp() override {
    cli = std::string(CTL_BIN_DIR) + "/ctlconf-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "ctlconf-cli is not built";
    ASSERT_TRUE(pty.Ok());
    char tmpl[] = "/tmp/ctl-clitest-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("CTL_APPDATA", (dir + "/").c_str(), 1);
    fs::create_directories(ComPortsDir());
    fs::create_symlink(pty.Device(), ComPortPath(7));
    // The fake controller answers as number 5 on the master side. Its parameters and array are
    // filled before Start, so the first request already finds them.
    controller = std::make_unique<test::PtyController>(pty.Master(), 5);
    auto& m = controller->model;
    m.params[0xF000] = {0xC5, 0x06};
    m.params[0xF001] = {0x34, 0x12};
    m.params[0xF025] = {0x11, 0x22, 0x33, 0x44};
    test::Bytes elements;
    // Element i is the pair (i, 0xAA), so four elements read from index 3 are 03AA to 06AA.
    for (int i = 0; i < 20; ++i)
      elements.insert(elements.end(), {static_cast<std::uint8_t>(i), 0xAA});
    m.arrays[0xF004] = {2, elements};
    controller->Start();
  }
  // The controller goes first, then the folder. dir is empty when SetUp skipped before mkdtemp,
  // and the error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    controller.reset();
    ::unsetenv("CTL_APPDATA");
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // Runs through the shell with the arguments pasted unquoted, so tests can pass quoted values and
  // an input redirection. Both output files sit in the temporary folder, are overwritten by each
  // run and are read back once the program ends.
  CliRun Cli(const std::string& args) {
    CliRun r;
    const std::string out = dir + "/out", err = dir + "/err";
    const std::string cmd = cli + " " + args + " >" + out + " 2>" + err;
    int s = std::system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  // A missing or unreadable file yields an empty string.
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::string cli, dir;
  test::Pty pty;
  std::unique_ptr<test::PtyController> controller;
};

// In text form each byte of a value is two hex digits followed by a space, the last one included.
TEST_F(CliTest, ParamReadAndWrite) {
  CliRun r = Cli("param read 5 F000 --com 7 --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"nnum\":5,\"param\":\"F000\",\"length\":2,\"hex\":\"C506\",\"code\":0}\n");
  r = Cli("param write 5 0x0100 \"0A 0B\" --com 7");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Cli("param read 5 0100 --len 2 --com 7");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0100 = 0A 0B \n");
}

// Status 1 marks failures while running: the controller's error for the unknown parameter 0200
// (code 14 in JSON on stdout, the message on stderr), port 9 with no link in the folder, and
// number 6, which nobody answers.
TEST_F(CliTest, FailuresGiveTheMessageAndAStatus) {
  CliRun r = Cli("param read 5 0200 --com 7 --json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Ошибки передачи (отрицательная квитанция)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "{\"code\":14,\"message\":\"Ошибки передачи (отрицательная квитанция)\"}\n");
  r = Cli("param read 5 F000 --com 9");  // no such port
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Com- порт"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Не удалось открыть порт"), std::string::npos) << r.err;
  r = Cli("param read 6 F000 --com 7 --timeout 1");  // nobody at 6
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Нет ответа от модуля"), std::string::npos) << r.err;
}

// Status 2 marks command-line errors, kept apart from the status 1 of failures while running.
TEST_F(CliTest, UsageErrors) {
  EXPECT_EQ(Cli("param read 5 F000").status, 2);                    // no link
  EXPECT_EQ(Cli("param read 5 F000 --com 7 --tcp h:1").status, 2);  // two links
  EXPECT_EQ(Cli("param read 5 F000 --com 7 --bogus 1").status, 2);
  EXPECT_EQ(Cli("param read 5 XYZ0 --com 7").status, 2);
  EXPECT_EQ(Cli("param read 300 F000 --com 7").status, 2);
  EXPECT_EQ(Cli("param write 5 F000 ABC --com 7").status, 2);  // odd hex
  EXPECT_EQ(Cli("restart --com 7").status, 2);
  EXPECT_EQ(Cli("param read 5 F000 --udp nohost").status, 2);
}

// Type and factory number come from F000 and F001, whose stored bytes C5 06 and 34 12 are shown
// high byte first. Series is null for this controller.
TEST_F(CliTest, FindArrayRestart) {
  CliRun r = Cli("find 5 --com 7 --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"nnum\":5,\"type\":\"06C5\",\"factory\":\"1234\",\"series\":null"),
            std::string::npos)
      << r.out;
  r = Cli("array read 5 F004 3 --count 4 --size 2 --com 7 --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"elements\":[\"03AA\",\"04AA\",\"05AA\",\"06AA\"]"), std::string::npos)
      << r.out;
  r = Cli("restart 5 --com 7");
  EXPECT_EQ(r.status, 0) << r.err;
}

// The link comes from the section named after the colon, and other sections are skipped. A missing
// section or unknown type is a usage error with status 2, and the error names the type. A file
// that cannot be opened or read gives status 1.
TEST_F(CliTest, LinkFromAnIniSection) {
  const std::string ini = dir + "/link.ini";
  std::ofstream(ini) << "[Other]\nType=ltTCP\n\n[Conn]\nType=lt232\nNNum=$05\nRepeats=1\n"
                        "Timeout=1\nProtocol=epFT12\nCOM=7\nSpeed=9600\nStopBits=sb10\n";
  CliRun r = Cli("param read 5 F001 --link " + ini + ":Conn --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"hex\":\"3412\""), std::string::npos) << r.out;
  r = Cli("find --link " + ini + ":Conn");  // the section's NNum
  EXPECT_EQ(r.status, 0) << r.err;
  r = Cli("param read 5 F001 --link " + ini + ":Missing");
  EXPECT_EQ(r.status, 2);
  std::ofstream(ini) << "[Link]\nType=lt999\n";
  r = Cli("param read 5 F001 --link " + ini);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("lt999"), std::string::npos) << r.err;
  // A link file that is not there, or is a folder, is named as such: a failure, status 1.
  r = Cli("param read 5 F001 --link " + dir + "/none.ini");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Не удалось открыть файл \"" + dir + "/none.ini\""), std::string::npos)
      << r.err;
  r = Cli("find --link " + dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Не удалось прочитать файл \"" + dir + "\""), std::string::npos) << r.err;
}

// queue read -o FOLDER once wrote FOLDER.tsk beside the folder after the whole transfer.
TEST_F(CliTest, QueueReadRefusesAFolderAsItsOutput) {
  // The output path is an existing folder, so the run must fail with status 1 and leave no .tsk
  // file beside it.
  fs::create_directories(dir + "/target");
  CliRun r = Cli("queue read --com 7 --nnum 5 -o " + dir + "/target");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Не удалось записать файл \"" + dir + "/target\""), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir + "/target.tsk"));
}

// F025 is masked on stdout, and the --log output on stderr shows neither its address (25 F0 in
// frames) nor its value. The last read proves the log does show frame bytes for other parameters.
TEST_F(CliTest, SecretsStayOutOfOutputAndLog) {
  CliRun r = Cli("param read 5 F025 --com 7 --log");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "F025 = ********\n");
  EXPECT_EQ(r.err.find("25 F0"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("11 22 33 44"), std::string::npos) << r.err;
  // A password to write never comes on the command line, where other users see it.
  r = Cli("param write 5 F025 55667788 --com 7 --level 1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find("55667788"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("55667788"), std::string::npos) << r.err;
  // The refused write never reached the controller, whose value is unchanged.
  EXPECT_EQ(controller->Param(0xF025), (test::Bytes{0x11, 0x22, 0x33, 0x44}));
  std::ofstream(dir + "/value") << "55 66 77 88\n";
  // A value of - is taken from standard input, here redirected from a file. The write succeeds
  // without the bytes showing in the log.
  r = Cli("param write 5 F025 - --com 7 --level 1 --log --json <" + dir + "/value");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(controller->Param(0xF025), (test::Bytes{0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(r.err.find("55 66 77 88"), std::string::npos) << r.err;
  r = Cli("param read 5 F000 --com 7 --log");
  EXPECT_NE(r.err.find("[0] >> 10 41 05 01 00 F0 00 37 16"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[1] Инициализация соединения Com- порт"), std::string::npos) << r.err;
}

// The same commands over TCP on 127.0.0.1, the controller answering on one connection.
TEST_F(CliTest, OverTcp) {
  // Port 0 lets the system pick a free port, read back with LocalPort for the command line.
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  test::ControllerModel model(5, kCsSum);
  model.params[0xF000] = {0xC8, 0x06};
  std::atomic<bool> stop{false};
  // Accept waits 50 ms and Receive 20 ms, so the thread keeps checking stop. A negative Receive
  // drops the connection and goes back to Accept.
  std::thread answerer([&] {
    while (!stop) {
      TcpClientSocket conn;
      if (!listener.Accept(conn, 50)) continue;
      conn.SetReceiveTimeout(20);
      Ft12Receiver rx(kCsSum);
      std::uint8_t buf[256];
      while (!stop) {
        int n = conn.Receive(buf, sizeof buf);
        if (n < 0) break;
        std::span<const std::uint8_t> in(buf, static_cast<std::size_t>(n));
        while (!in.empty()) {
          in = in.subspan(rx.Feed(in));
          if (!rx.Complete()) break;
          test::Request r;
          bool ok = model.Parse(rx.Frame(), r);
          // Reset after every frame, even one the model cannot parse, so the next frame starts
          // clean. AnswerTo may give no answer, and then nothing is sent.
          rx.Reset();
          if (!ok) continue;
          if (auto a = model.AnswerTo(r)) conn.Send(a->data(), a->size());
        }
      }
    }
  });
  const std::string where = "--tcp 127.0.0.1:" + std::to_string(listener.LocalPort());
  CliRun r = Cli("param read 5 F000 --json " + where);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"hex\":\"C806\""), std::string::npos) << r.out;
  r = Cli("find 5 " + where);
  EXPECT_EQ(r.status, 0) << r.err;
  // Stop is set only after both runs, and join waits until the thread's next timeout lets it see
  // the flag.
  stop = true;
  answerer.join();
}

}  // namespace
}  // namespace ctl

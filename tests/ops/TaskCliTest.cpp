// ctlconf-cli alarms and auth as a user runs them on a copy of the sample configuration:
// what they save, their JSON, and that every refusal leaves the configuration's files
// byte for byte as they were.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ctl {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so CRLF line ends and CP1251 bytes reach the comparisons
// unchanged. Files() checks existence first, so it can tell an absent file from an empty one.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct CliResult {
  // Stays -1 when the shell's child did not exit normally, for example when it was killed by a
  // signal.
  int status = -1;
  std::string out, err;
};

class TaskCli : public ::testing::Test {
 protected:
  // Each test works on its own copy of the controller sample, c.tsk, in a directory named by the
  // process id. remove_all runs first, so leftovers from an earlier run with the same id cannot
  // add c.prm or c_hist.ini to the starting state.
  void SetUp() override {
    bin = CTL_BIN_DIR;
    if (!fs::exists(bin + "/ctlconf-cli") || !fs::exists(bin + "/samples/orvel-pd8.tsk") ||
        !fs::exists(bin + "/R31sprav.ini"))
      GTEST_SKIP() << "ctlconf-cli, the samples or the reference file are not built";
    const char* base = std::getenv("CTL_TEST_TMP");
    dir = fs::path(base ? base : fs::temp_directory_path().string()) /
          ("task_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    config = (dir / "c.tsk").string();
    fs::copy_file(bin + "/samples/06C9-user.tsk", config);
    pd8 = bin + "/samples/orvel-pd8.tsk";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The command goes through the shell, so args is split on blanks into separate arguments. stdin
  // comes from /dev/null, so a question from the tool reads end of input instead of waiting. The
  // out and err files are overwritten on each call, so they only ever hold the latest run.
  CliResult Cli(const std::string& args) {
    CliResult r;
    const std::string cmd = bin + "/ctlconf-cli " + args + " >" + (dir / "out").string() + " 2>" +
                            (dir / "err").string() + " </dev/null";
    const int s = std::system(cmd.c_str());
    // WEXITSTATUS is only meaningful after a normal exit. Any other ending maps to -1, which no
    // expectation here accepts.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = Slurp(dir / "out");
    r.err = Slurp(dir / "err");
    return r;
  }
  // The three files of the configuration, as they are on disk ("-" when absent).
  std::string Files() {
    // Joins the three files with "|" after each one, so a single string comparison catches any
    // byte added, removed or changed. It also catches a file that appears or disappears, because
    // an absent file shows as "-".
    std::string s;
    for (const char* f : {"c.tsk", "c.prm", "c_hist.ini"})
      s += (fs::exists(dir / f) ? Slurp(dir / f) : std::string("-")) + "|";
    return s;
  }

  // config is the copy under test. pd8 is the device configuration used as the --from source in
  // most cases.
  std::string bin, config, pd8;
  fs::path dir;
};

TEST_F(TaskCli, AlarmsAddListRemoveAndHistory) {
  // Adds two signals, 0100 and 0101, at network number 0A with a delay of 5. They take slots 0 and
  // 1 of the new task, which the list and remove steps below rely on.
  CliResult r =
      Cli("alarms add " + config + " --from " + pd8 + " --net 0A --delay 5 0100 0101 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"ok\":true,\"added\":2"), std::string::npos) << r.out;
  // The history file records which device file owns network number 0A. It has a single [Way_Tsk]
  // section with CRLF line ends.
  EXPECT_EQ(Slurp(dir / "c_hist.ini"), "[Way_Tsk]\r\n0A=" + pd8 + "\r\n");

  // The phone is typed with a leading 8. The list below shows that it is stored in the +7 form.
  r = Cli("alarms add " + config + " --from " + pd8 +
          " --net 0A --delay 5 --sms 89161234567 --text Pump 0102");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Cli("alarms list " + config + " --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"slot\":1,\"net\":\"0A\",\"param\":\"0101\",\"delay\":5}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"phone\":\"+79161234567\",\"text\":\"Pump\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"history\":[{\"net\":\"0A\""), std::string::npos) << r.out;

  // "Авария1:0" names slot 0 of task Авария1. Only 0100 is cleared, and 0101 in slot 1 stays.
  r = Cli("alarms remove " + config + " Авария1:0 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("\"param\":\"0100\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"param\":\"0101\""), std::string::npos) << r.out;
  // --all together with --all-sms empties both the alarm and the SMS tasks, so the JSON list is
  // exactly empty.
  r = Cli("alarms remove " + config + " --all --all-sms --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ok\":true,\"tasks\":[]}\n");
}

TEST_F(TaskCli, AuthAddListRemove) {
  // The recipient gets the name Auto1. The period is reported as a string, while the port is a
  // number.
  CliResult r = Cli("auth add " + config + " 10.0.0.5:8080 --period 60 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\":\"Auto1\",\"ip\":\"10.0.0.5\",\"port\":8080,\"period\":\"60\""),
            std::string::npos)
      << r.out;
  // A recipient is removed by its ip:port pair. No trace of the address is left in the output.
  r = Cli("auth remove " + config + " 10.0.0.5:8080 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("10.0.0.5"), std::string::npos) << r.out;
}

// Every refusal: its message, a failure status, and the files as they were.
TEST_F(TaskCli, RefusalsLeaveTheFilesAsTheyWere) {
  // One saved alarm at 0A from pd8 is needed by two refusals below. One is the claim on 0A by
  // another file. The other is the 0100 with a different delay, which asks for --change.
  ASSERT_EQ(Cli("alarms add " + config + " --from " + pd8 + " --net 0A --delay 5 0100").status, 0);
  // A damaged device configuration and one of the wrong kind (a controller's).
  std::string bytes = Slurp(pd8);
  // Only the first 100 bytes are kept, so the device file cannot be read.
  std::ofstream(dir / "cut.tsk", std::ios::binary) << bytes.substr(0, 100);
  const std::string cut = (dir / "cut.tsk").string();
  // The user's controller configuration, given where a device configuration is expected.
  const std::string controller = bin + "/samples/06C9-user.tsk";
  std::ofstream(dir / "text.tsk", std::ios::binary) << "not a configuration at all";
  const std::string text = (dir / "text.tsk").string();
  // A configuration that already fills the memory (made by the logic test's way: SMS tasks
  // added until the refusal) is built here by repeated adds.
  struct Case {
    std::string args;
    std::string message;  // part of stderr
  };
  // Each case fails on one point. ZZ is not hex, and a delay of 3 is below the minimum of 4.
  // Parameter 0120 is not in pd8. The phone numbers either contain letters or are too short. Delay
  // 6 is given for the already stored 0100 without --change, and Авария9 does not exist. Among the
  // addresses, octet 300 is out of range, three octets are a malformed address and 80x is a bad
  // port. Port 70000 is over range, the port is missing in one case and a period of 0 is given in
  // another.
  const std::vector<Case> cases = {
      {"alarms add " + config + " --from " + cut + " --net 0B --delay 5 0100", "не прочитан"},
      {"alarms add " + config + " --from " + text + " --net 0B --delay 5 0100", "не прочитан"},
      {"alarms add " + config + " --from " + controller + " --net 0B --delay 5 0060",
       "конфигурация контроллера"},
      {"alarms add " + config + " --from " + bin +
           "/samples/orvel-bits1000.tsk --net 0A --delay 5 0100",
       "Сетевой номер 0A назначен для модуля \"Orvel ПД-8\"\n" + pd8 +
           "\nУкажите другой номер модуля"},
      {"alarms add " + config + " --from " + pd8 + " --net ZZ --delay 5 0100",
       "Параметр \"Сетевой номер Orvel по  CAN-BUS\" ошибка ввода"},
      {"alarms add " + config + " --from " + pd8 + " --net 0A --delay 3 0101",
       "Значение должно быть не меньше 4 с"},
      {"alarms add " + config + " --from " + pd8 + " --net 0A --delay 5 0120",
       "Параметр 0120 отсутствует"},
      {"alarms add " + config + " --from " + pd8 +
           " --net 0A --delay 5 --sms 8916abc4567 --text x 0101",
       "Параметр \"Номер телефона (+7...)\" ошибка ввода"},
      {"alarms add " + config + " --from " + pd8 + " --net 0A --delay 5 --sms 8916 --text x 0101",
       "введен не полностью"},
      {"alarms add " + config + " --from " + pd8 + " --net 0A --delay 6 0100", "--change"},
      {"alarms remove " + config + " Авария9", "Нет задачи Авария9"},
      {"auth add " + config + " 10.0.0.300:8080",
       "Параметр \"IP-адрес диспетчерского компьютера\" вне допустимого значения"},
      {"auth add " + config + " 10.0.0:8080",
       "Параметр \"IP-адрес диспетчерского компьютера\" ошибка ввода"},
      {"auth add " + config + " 10.0.0.1:80x",
       "Параметр \"Порт для приема сообщений  на диспетчерском комп.\" ошибка ввода"},
      {"auth add " + config + " 10.0.0.1:70000", "вне допустимого значения"},
      {"auth add " + config + " 10.0.0.1",
       "Параметр \"Порт для приема сообщений  на диспетчерском комп.\" не указан"},
      {"auth add " + config + " 10.0.0.1:8080 --period 0", "значение должно быть больше 0"},
  };
  // The snapshot is taken once. Every case is compared with it, so a case that saves anything
  // fails right there and also fails each later case.
  const std::string before = Files();
  for (const Case& c : cases) {
    CliResult r = Cli(c.args);
    // The expected status is exactly 1, so a crash (-1) or any other exit code counts as a failure
    // too.
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_TRUE(Files() == before) << c.args;
  }
}

TEST_F(TaskCli, TheLimitsRefuseWithoutSaving) {
  // Four more recipients reach the maximum of five for this type; the sixth is refused.
  for (int i = 2; i <= 5; ++i)
    ASSERT_EQ(Cli("auth add " + config + " 10.0.0." + std::to_string(i) + ":8080").status, 0);
  // The snapshot is taken after the four successful adds. It also serves the SMS refusals below,
  // since nothing in between may save.
  std::string before = Files();
  CliResult r = Cli("auth add " + config + " 10.0.0.9:8080 --json");
  EXPECT_EQ(r.status, 1);
  // With --json the refusal is written to stdout as ok:false with the message.
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"допускается не более 5 получателей авторизации\"}\n");
  EXPECT_TRUE(Files() == before);

  // SMS tasks, one per signal, until the queue no longer fits the memory.
  int status = 0;
  int n = 0;
  // n counts the failing run too. If the first add fails, the loop makes one pass and n is 1. If
  // any add is accepted, n is at least 2.
  for (; n < 60 && status == 0; ++n)
    status = Cli("alarms add " + config + " --from " + bin +
                 "/samples/orvel-bits1000.tsk --net 0C --delay 2 "
                 "--sms 89161234567 --text t --all")
                 .status;
  // --all takes 1000 signals: far more SMS tasks than the memory holds, refused at once.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(n, 1);
  r = Cli("alarms list " + config + " --json");
  // The refused add left no partial task for 0C in the list.
  EXPECT_EQ(r.out.find("\"net\":\"0C\""), std::string::npos);
  EXPECT_TRUE(Files() == before);
  // Runs the same refused add again, only to read its stderr, because the loop kept only the
  // status.
  r = Cli("alarms add " + config + " --from " + bin +
          "/samples/orvel-bits1000.tsk --net 0C --delay 2 "
          "--sms 89161234567 --text t --all");
  EXPECT_NE(
      r.err.find("Нельзя добавить задачу \"формирование СМС об ававрии\"\nдля продолжения работы - "
                 "удалите лишние задачи"),
      std::string::npos)
      << r.err;
}

}  // namespace
// write runs the configurator's checks of the alarm tasks before it touches the link: alarms
// need the recipient of their messages, and an authorization task.
TEST_F(TaskCli, WriteRefusesAlarmsTheConfiguratorRefuses) {
  // One alarm and no further SMS recipient setup is what the checks below must catch.
  ASSERT_EQ(Cli("alarms add " + config + " --from " + pd8 + " --net 0A --delay 5 0100").status, 0);
  // The link points at port 1 on the loopback with one repeat and a timeout of 1. If the checks
  // did not run first, the run would fail on the link with a different message, so the exact
  // stderr match shows the checks come first.
  const std::string link = " --tcp 127.0.0.1:1 --timeout 1 --repeats 1 --no-progress";
  CliResult r = Cli("write " + config + link);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ctlconf-cli write: Не назначены настройки получателей аварийных сообщений\n");
  // With every authorization removed, a second refusal text is printed ahead of the first.
  ASSERT_EQ(Cli("auth remove " + config + " --all").status, 0);
  r = Cli("write " + config + link);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ctlconf-cli write: Сообщения об авариях не подерживаются без настроенной "
            "авторизации.\nПожалуйста, настройте авторизации или удалите задачи аварий.\nНе "
            "назначены настройки получателей аварийных сообщений\n");
}

}  // namespace ctl

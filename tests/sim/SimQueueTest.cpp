// A configuration's task queue and the simulator: a controller started with a
// configuration file holds its memory image as the configurator builds it, and ctlconf-cli
// writes a queue into ctlsim and reads the same queue back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "SimProcess.h"
#include "SimTestUtil.h"
#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "platform/Files.h"

using namespace ctl;
using namespace ctl::sim;
using namespace ctl::simtest;

namespace {

using ctl::simtest::kBin;
using ctl::simtest::SimProcess;
const std::string kLib = kBin + "RE-D9";

std::string TempFolder() {
  std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
  ForceDirectories(base);
  std::string tmpl = base + "/simq-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl + "/" : "/tmp/";
}

// A 06C9 configuration with user tasks of two groups, each reference at a new flexible
// number, written to a task file.
struct SampleConfig {
  TSpisAlg algs;
  std::unique_ptr<Task_CL> config;
  std::string path;

  explicit SampleConfig(const std::string& folder) {
    config = std::make_unique<Task_CL>(0x06C9, false, &algs, "", kLib + "/TASK/", kLib + "/MOD/",
                                       kLib + "/ALG/");
    uint16_t flexible = config->module.FirstFlexibleNumber();
    const char* names[] = {"Авт1", "Сигн1", "Сигн2"};
    int k = 0;
    for (uint16_t alg : {0x1920, 0x1932, 0x1932}) {
      const TAlgoritms* a = config->module.Algorithm(alg);
      if (!a) continue;
      int t = config->AddTask(alg, uint8_t(kTaskUserBit | (a->GroupCount() << 1)), -1);
      for (int pos = 0; pos < a->ParamCount(); ++pos)
        config->SetParam(t, pos, a->Param(pos)->reference ? flexible++ : 7, 0xFFFF, 0xFFFF, "", "");
      config->Task(t)->shortName = names[k++];
    }
    path = folder + "queue.tsk";
    std::string error;
    if (!WriteTaskFile(*config, path, false, false, &error)) path.clear();
  }
};

bool LibraryReady() {
  std::string m;
  return DirectoryExists(kLib) &&
         (SharedLibrary().Valid() || SharedLibrary().Open(kLibraryDir, kLib, m));
}

TEST(SimQueue, ControllerHoldsTheImageOfItsConfiguration) {
  if (!LibraryReady()) GTEST_SKIP() << "sample library not built";
  SampleConfig sample(TempFolder());
  ASSERT_FALSE(sample.path.empty());
  ASSERT_GE(sample.config->UserTaskCount(), 3);
  FakeClock clock;
  SimControllerOptions o;
  o.identity.type = 0x06C9;
  SimController c(o, &clock);
  SimSetup setup;
  setup.libraryDir = kLib;
  setup.taskFile = sample.path;
  auto findings = SetupController(c, setup);
  EXPECT_TRUE(findings.empty()) << findings.front();

  // The image the configurator builds from the same file.
  TSpisAlg algs;
  Task_CL file(0, false, &algs, sample.path, kLib + "/TASK/", kLib + "/MOD/", kLib + "/ALG/");
  ASSERT_EQ(file.UserTaskCount(), sample.config->UserTaskCount());
  std::string text;
  ASSERT_TRUE(CheckImage(file, text)) << text;
  std::string queue = CellBytes(file.image.queue);
  EXPECT_EQ(c.Params().Get(kParQueue).substr(0, queue.size()), queue);
  std::string params = CellBytes(file.image.params);
  EXPECT_EQ(c.Params().Get(kParParamTable).substr(0, params.size()), params);
  std::string flex = CellBytes(file.image.flex);
  EXPECT_EQ(c.Params().Get(kParDescriptors).substr(0, flex.size()), flex);
  for (int g = 1; g <= 5; ++g)
    EXPECT_EQ(c.Params().GetUInt(uint16_t(0xF00A - g)), file.groupStarts[size_t(g - 1)]) << g;
  EXPECT_EQ(c.Params().Get(kParShortNames).substr(0, 8),
            std::string("\xC0\xE2\xF2\x31    ", 8));  // "Авт1"
  file.ComputeChecksum();
  EXPECT_EQ(c.Params().Get(kParQueueId).substr(0, 4),
            CellBytes(file.ChecksumCells(1)).substr(0, 4));
}

// A controller started without a configuration takes on the tasks of a queue written to it:
// their flexible parameters answer once the tables are written, not before.
TEST(SimQueue, WrittenQueueBringsItsTasksParameters) {
  if (!LibraryReady()) GTEST_SKIP() << "sample library not built";
  SampleConfig sample(TempFolder());
  ASSERT_FALSE(sample.path.empty());
  FakeClock clock;
  SimControllerOptions o;
  o.identity.type = 0x06C9;
  SimController c(o, &clock);
  SimSetup setup;
  setup.libraryDir = kLib;
  SetupController(c, setup);
  std::string text;
  ASSERT_TRUE(CheckImage(*sample.config, text)) << text;
  std::vector<uint16_t> flexible;
  for (int t = sample.config->FirstUserTask(); t >= 0 && t < sample.config->TaskCount(); ++t)
    for (const TTaskEntry& e : sample.config->Task(t)->entries) {
      const TAlgParam* ap = sample.config->Task(t)->ParamOf(e);
      if (ap && ap->reference && e.value0 < 0xF000) flexible.push_back(e.value0);
    }
  ASSERT_FALSE(flexible.empty());

  auto request = [&](SimOp op, uint16_t param, uint16_t index = 0, std::string data = {}) {
    SimRequest r;
    r.op = op;
    r.target = 1;
    r.param = param;
    r.index = index;
    r.data = std::move(data);
    return c.Execute(r);
  };
  c.MutableOptions().levelIdleMs = 1 << 30;
  SimRequest access;
  access.op = SimOp::SetAccess;
  access.level = 2;
  ASSERT_EQ(c.Execute(access).kind, SimAnswer::Kind::Data);
  EXPECT_EQ(request(SimOp::ReadParam, flexible.front()).kind, SimAnswer::Kind::Nak);

  for (int g = 1; g <= 5; ++g) {
    const uint16_t v = sample.config->groupStarts[size_t(g - 1)];
    ASSERT_EQ(request(SimOp::WriteParam, uint16_t(0xF00A - g), 0,
                      std::string{char(v & 0xFF), char(v >> 8)})
                  .kind,
              SimAnswer::Kind::Ack);
  }
  auto table = [&](uint16_t param, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 4)
      ASSERT_EQ(request(SimOp::WriteIndexed, param, uint16_t(at / 4), bytes.substr(at, 4)).kind,
                SimAnswer::Kind::Ack)
          << std::hex << param << " " << at / 4;
  };
  table(kParDescriptors, CellBytes(sample.config->image.flex));
  table(kParParamTable, CellBytes(sample.config->image.params));
  table(kParQueue, CellBytes(sample.config->image.queue));
  // Reading the tables back is still part of the transfer.
  EXPECT_EQ(request(SimOp::ReadParam, kParGroup5).kind, SimAnswer::Kind::Data);

  for (uint16_t n : flexible) {
    SimAnswer a = request(SimOp::ReadParam, n);
    EXPECT_EQ(a.kind, SimAnswer::Kind::Data) << std::hex << n;
    EXPECT_EQ(a.data.find_first_not_of('\0'), std::string::npos) << std::hex << n;
  }
  // A value written to one of them stays when the same queue is written again.
  ASSERT_EQ(request(SimOp::WriteParam, flexible.front(), 0, std::string(1, '\x05')).kind,
            SimAnswer::Kind::Ack);
  table(kParQueue, CellBytes(sample.config->image.queue));
  EXPECT_EQ(request(SimOp::ReadParam, flexible.front()).data.substr(0, 1), "\x05");
}

int Shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[512];
  size_t n;
  std::string text;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  if (out) *out = text;
  int status = pclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimQueue, CliWritesAQueueIntoCtlsimAndReadsItBack) {
  if (!LibraryReady() || access((kBin + "ctlsim").c_str(), X_OK) != 0 ||
      access((kBin + "ctlconf-cli").c_str(), X_OK) != 0)
    GTEST_SKIP() << "programs or library not built";
  std::string folder = TempFolder();
  SampleConfig sample(folder);
  ASSERT_FALSE(sample.path.empty());
  SimProcess sim({"--type", "06C9", "--nnum", "1", "--tcp", "127.0.0.1:0"}, folder);
  std::string port = sim.Port("tcp");
  ASSERT_FALSE(port.empty()) << sim.Text();
  std::string env = "CTL_APPDATA='" + folder + "' ";
  std::string link =
      " --tcp 127.0.0.1:" + port + " --nnum 1 --timeout 1 --repeats 3 --library '" + kLib + "'";
  std::string out;
  int w = Shell(
      env + "'" + kBin + "ctlconf-cli' queue write '" + sample.path + "'" + link + " --json 2>&1",
      &out);
  EXPECT_EQ(w, 0) << out;
  std::string back = folder + "back.tsk";
  int r = Shell(
      env + "'" + kBin + "ctlconf-cli' queue read" + link + " -o '" + back + "' --json 2>&1", &out);
  EXPECT_EQ(r, 0) << out;
  if (w != 0 || r != 0) return;

  TSpisAlg algs;
  Task_CL read(0, false, &algs, back, kLib + "/TASK/", kLib + "/MOD/", kLib + "/ALG/");
  ASSERT_EQ(read.UserTaskCount(), sample.config->UserTaskCount());
  for (int i = 0; i < read.UserTaskCount(); ++i) {
    int a = read.FirstUserTask() + i, b = sample.config->FirstUserTask() + i;
    EXPECT_EQ(read.TaskAlgorithm(a), sample.config->TaskAlgorithm(b)) << i;
    EXPECT_EQ(read.TaskShortName(a).substr(0, 4), sample.config->TaskShortName(b).substr(0, 4))
        << i;
  }
}

bool ProgramsReady() {
  return LibraryReady() && access((kBin + "ctlsim").c_str(), X_OK) == 0 &&
         access((kBin + "ctlconf-cli").c_str(), X_OK) == 0;
}

// ctlconf-cli with the test's folders; the exit status, and stdout and stderr together.
int Cli(const std::string& folder, const std::string& args, std::string& out) {
  return Shell("CTL_APPDATA='" + folder + "' '" + kBin + "ctlconf-cli' " + args + " --library '" +
                   kLib + "' 2>&1",
               &out);
}

// The tables of a configuration file as the controller holds them.
std::string ImageOf(const std::string& path) {
  TSpisAlg algs;
  Task_CL c(0, false, &algs, path, kLib + "/TASK/", kLib + "/MOD/", kLib + "/ALG/");
  std::string text;
  if (!CheckImage(c, text)) return "check failed: " + text;
  std::string names;
  for (int i = c.FirstUserTask(); i >= 0 && i < c.TaskCount(); ++i)
    names += c.TaskShortName(i).substr(0, 4) + "|";
  std::string starts;
  for (auto g : c.groupStarts) starts += std::to_string(g) + ",";
  return CellBytes(c.image.queue) + CellBytes(c.image.params) + CellBytes(c.image.flex) + starts +
         names;
}

// A damaged configuration file is refused with its finding before anything is sent: the
// controller keeps its (empty) queue.
TEST(SimQueue, CliRefusesAFileWithFindings) {
  if (!ProgramsReady()) GTEST_SKIP() << "programs or library not built";
  std::string folder = TempFolder();
  SampleConfig sample(folder);
  ASSERT_FALSE(sample.path.empty());
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(sample.path, bytes));
  std::string cut = folder + "cut.tsk";
  ASSERT_TRUE(WriteFileAtomic(cut, bytes.substr(0, bytes.size() - 60)));
  SimProcess sim({"--type", "06C9", "--nnum", "1", "--tcp", "127.0.0.1:0"}, folder);
  std::string link = "--tcp 127.0.0.1:" + sim.Port("tcp") + " --nnum 1 --timeout 1";
  std::string out;
  EXPECT_EQ(Cli(folder, "queue write '" + cut + "' " + link, out), 1) << out;
  EXPECT_NE(out.find("Нарушена структура файла"), std::string::npos) << out;
  EXPECT_EQ(out.find("Выполнено"), std::string::npos) << out;
  EXPECT_EQ(Cli(folder, "queue read " + link + " -o '" + folder + "back.tsk'", out), 0) << out;
  EXPECT_NE(out.find("отсутствует очередь задач"), std::string::npos) << out;
}

// A read that cannot get an element never ends as plain success: a group start is asked
// about and cannot be skipped; skipped short names make a partial result (status 3).
TEST(SimQueue, CliReadNeverReportsMissingDataAsDone) {
  if (!ProgramsReady()) GTEST_SKIP() << "programs or library not built";
  struct Case {
    const char* params;  // parameters the controller refuses to read
    const char* options;
    int status;
    const char* text;
  } cases[] = {
      {"F007=2;0000;3;2", "--on-error skip", 1, "Возникла ошибка при чтении параметра F007"},
      {"F029=1x1024;20;3;2", "--on-error skip", 3, "Чтение очереди задач не полное, файл"},
      {"F029=1x1024;20;3;2", "--on-error skip --json", 3, "\"partial\":true"},
      {"F029=1x1024;20;3;2", "--on-error abort", 1, "Возникла ошибка при чтении названий задач"},
      {"F029=1x1024;20;3;2", "--retries 2", 1, "Возникла ошибка при чтении названий задач"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.params) + " " + cs.options);
    std::string folder = TempFolder();
    SampleConfig sample(folder);
    ASSERT_FALSE(sample.path.empty());
    ASSERT_TRUE(WriteFileAtomic(folder + "p.ini", std::string("[Params]\n") + cs.params + "\n"));
    SimProcess sim({"--type", "06C9", "--nnum", "1", "--tcp", "127.0.0.1:0", "--config",
                    sample.path, "--params", folder + "p.ini"},
                   folder);
    std::string out;
    std::string back = folder + "back.tsk";
    int st = Cli(folder,
                 "queue read --tcp 127.0.0.1:" + sim.Port("tcp") + " --nnum 1 --timeout 1 -o '" +
                     back + "' " + cs.options,
                 out);
    EXPECT_EQ(st, cs.status) << out;
    EXPECT_NE(out.find(cs.text), std::string::npos) << out;
    EXPECT_EQ(out.find("\"ok\":true"), std::string::npos) << out;
    // A partial read keeps what it got; a failed one writes no file.
    EXPECT_EQ(FileExists(back), cs.status == 3);
  }
}

// --retries counts the questions of one element: a group start refused once takes one
// repeat, and the names that keep failing still get theirs.
TEST(SimQueue, CliRetriesCountPerElement) {
  if (!ProgramsReady()) GTEST_SKIP() << "programs or library not built";
  std::string folder = TempFolder();
  SampleConfig sample(folder);
  ASSERT_FALSE(sample.path.empty());
  ASSERT_TRUE(WriteFileAtomic(folder + "p.ini", "[Params]\nF029=1x1024;20;3;2\n"));
  const std::vector<std::string> base = {"--type",   "06C9",      "--nnum",   "1",
                                         "--tcp",    "127.0.0.1:0", "--config", sample.path,
                                         "--params", folder + "p.ini"};
  const std::string options = " --nnum 1 --timeout 1 --repeats 1 --retries 1 -o '" + folder +
                              "back.tsk'";
  // Which request reads the first group start: count them in a run without faults.
  int ordinal = 0;
  {
    std::vector<std::string> args = base;
    args.push_back("--log");
    SimProcess sim(args, folder);
    std::string out;
    Cli(folder, "queue read --tcp 127.0.0.1:" + sim.Port("tcp") + options, out);
    sim.Stop(SIGTERM);
    std::string log = sim.Rest();
    int n = 0;
    for (size_t pos = 0; (pos = log.find("] >> ", pos)) != std::string::npos; pos += 5) {
      ++n;
      if (log.compare(pos + 5 + 6, 12, "01 01 05 F0 ") == 0) {
        ordinal = n;
        break;
      }
    }
  }
  ASSERT_GT(ordinal, 0);
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--faults", "nak@" + std::to_string(ordinal)});
  SimProcess sim(args, folder);
  std::string out;
  EXPECT_EQ(Cli(folder, "queue read --tcp 127.0.0.1:" + sim.Port("tcp") + options, out), 1);
  const std::string start = "Возникла ошибка при чтении параметра F005\n";
  const std::string names = "Возникла ошибка при чтении названий задач\n";
  size_t a = out.find(start), b = out.find(names);
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_NE(out.find("  -> Да", a), std::string::npos) << out;
  // The names: one repeat of their own, then the read ends.
  size_t yes = out.find("  -> Да", b);
  ASSERT_NE(yes, std::string::npos) << out;
  EXPECT_NE(out.find("  -> Отмена", yes), std::string::npos) << out;
}

// Writes over every carrier with faults placed where a late receipt answers a request that
// was lost: the write is done only when a read afterwards gives the file's queue back.
TEST(SimQueue, CliWriteUnderFaultsOverEveryCarrier) {
  if (!ProgramsReady()) GTEST_SKIP() << "programs or library not built";
  // Request 20's answer comes after the time-out and answers request 22, which is lost; the
  // answer to 29 comes again before that of 30 and may answer 31, which is lost too.
  const std::string plan = "delay@20,drop@22,dup@30,drop@31,nak@40,delayms=1200";
  for (const char* carrier : {"tcp", "udp", "pty"}) {
    SCOPED_TRACE(carrier);
    std::string folder = TempFolder();
    SampleConfig sample(folder);
    ASSERT_FALSE(sample.path.empty());
    int com = 40 + int(getpid() % 50);
    std::vector<std::string> args = {"--type", "06C9", "--nnum", "1", "--faults", plan};
    std::string link;
    if (std::string(carrier) == "pty") {
      args.insert(args.end(), {"--com", std::to_string(com)});
    } else {
      args.insert(args.end(), {"--" + std::string(carrier), "127.0.0.1:0"});
    }
    SimProcess sim(args, folder);
    ASSERT_NE(sim.Text().find("ready"), std::string::npos) << sim.Text();
    if (std::string(carrier) == "pty")
      link = "--com " + std::to_string(com);
    else
      link = "--" + std::string(carrier) + " 127.0.0.1:" + sim.Port(carrier);
    link += " --nnum 1 --timeout 1 --no-progress";
    std::string out;
    int w = Cli(folder, "queue write '" + sample.path + "' " + link, out);
    if (w != 0) {
      // A failure is allowed, with its message, never a silent one.
      EXPECT_EQ(w, 1) << out;
      EXPECT_EQ(out.find("Выполнено"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find("Выполнено"), std::string::npos) << out;
    std::string back = folder + "back.tsk";
    ASSERT_EQ(Cli(folder, "queue read " + link + " -o '" + back + "'", out), 0) << out;
    EXPECT_EQ(ImageOf(back), ImageOf(sample.path));
  }
}

}  // namespace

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

}  // namespace

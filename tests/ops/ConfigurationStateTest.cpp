// The type list and the configuration state, on the sample library built beside the
// programs and on copies of it with module descriptions taken away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "model/TaskFile.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";
const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kSample06C9 = std::string(CTL_BIN_DIR) + "/samples/06C9-user.tsk";

class RecordingHost : public Host {
 public:
  void Status(std::string_view text, StatusColor) override { status = std::string(text); }
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    boxes.emplace_back(text);
    return Answer::Ok;
  }
  std::string status;
  std::vector<std::string> boxes;
};

bool SampleBuilt() {
  return DirectoryExists(kLibDir) && FileExists(kRefPath);
}

fs::path TestDir(const std::string& name) {
  const char* base = std::getenv("CTL_TEST_TMP");
  fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                 ("config_state_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A copy of the sample library without the named module descriptions, and with extra
// copies of descriptions under other names (new name -> existing one).
std::string LibraryCopy(const fs::path& dir, const std::vector<std::string>& without,
                        const std::map<std::string, std::string>& copies = {}) {
  const fs::path lib = dir / "RE-D9";
  // Without the trailing separator: the Windows runtime finds no folder "RE-D9/".
  fs::copy(fs::path(kLibDir).parent_path(), lib, fs::copy_options::recursive);
  for (auto& m : without) fs::remove(lib / "MOD" / (m + ".mod"));
  for (auto& [to, from] : copies)
    fs::copy_file(lib / "MOD" / (from + ".mod"), lib / "MOD" / (to + ".mod"));
  // The shared library keeps the files it read by name: a library at another place must
  // not answer with the last one's.
  SharedLibrary().ClearCache();
  std::string message;
  EXPECT_TRUE(SharedLibrary().Open(1, lib.string(), message)) << message;
  return IncludeTrailingSeparator(lib.string());
}

std::string WriteReference(const fs::path& dir, const std::string& text) {
  const std::string path = (dir / "R31sprav.ini").string();
  EXPECT_TRUE(WriteFileAtomic(path, text));
  return path;
}

TEST(TypeList, EdgeCasesOfTheNamesSectionAndTheLibrary) {
  if (!SampleBuilt()) GTEST_SKIP() << "sample library not built";
  struct Case {
    const char* name;
    const char* names;  // the reference file; nullptr: no reference file at all
    std::vector<std::string> without;
    std::map<std::string, std::string> copies;
    bool ok;
    std::vector<std::string> codes;  // the choice list
    bool warning;
    std::string message;  // on failure; "@" stands for the reference file's path
  } cases[] = {
      {"newest_missing",
       "[Names]\n06C0=R31_\n06C8=C8_\nAll=R31_\n",
       {"06C8"},
       {},
       true,
       {"06C0"},
       true,
       ""},
      {"oldest_missing",
       "[Names]\n06C0=R31_\n06C8=C8_\nAll=R31_\n",
       {"06C0"},
       {},
       true,
       {"06C8"},
       false,
       ""},
      {"all_there",
       "[Names]\n06C0=R31_\n06C8=C8_\nAll=R31_\n",
       {},
       {},
       true,
       {"06C0", "06C8"},
       false,
       ""},
      {"empty_names", "[Names]\n[IspMOD]\n06C0=x\n", {}, {}, false, {}, false, kMsgNoNamesSection},
      {"no_names", "[IspMOD]\n06C0=x\n", {}, {}, false, {}, false, kMsgNoNamesSection},
      {"no_reference_file",
       nullptr,
       {},
       {},
       false,
       {},
       false,
       std::string(kMsgNoReferenceFile) + "@"},
      {"no_module_readable",
       "[Names]\n0ABC=X_\nAll=R31_\n",
       {},
       {},
       false,
       {},
       true,
       kMsgNoModules},
      // Two keys whose descriptions carry the same module number: both are listed.
      {"same_code_twice",
       "[Names]\n06C8=C8_\n16C8=C8_\nAll=R31_\n",
       {},
       {{"16C8", "06C8"}},
       true,
       {"06C8", "06C8"},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = TestDir(c.name);
    const std::string root = LibraryCopy(dir, c.without, c.copies);
    const std::string ref =
        c.names ? WriteReference(dir, c.names) : (dir / "R31sprav.ini").string();
    RecordingHost host;
    ConfigurationState state(ref, root, host);
    state.CreateConfigurationState();
    std::vector<std::string> choices{"stale"};
    std::string message;
    EXPECT_EQ(state.ReadTypeList(choices, message), c.ok);
    EXPECT_EQ(choices, c.codes);
    ASSERT_EQ(state.Types().size(), c.codes.size());
    std::string want = c.message;
    if (!want.empty() && want.back() == '@') want = want.substr(0, want.size() - 1) + ref;
    EXPECT_EQ(message, want);
    EXPECT_EQ(state.MissingTypesWarning(), c.warning ? kMsgNewModulesMissing : "");
    EXPECT_EQ(host.boxes, c.warning ? std::vector<std::string>{kMsgNewModulesMissing}
                                    : std::vector<std::string>{});
    if (!c.codes.empty()) {
      EXPECT_EQ(IntToHex(state.NewestTypeCode(), 4), c.codes.back());
    }
  }
}

TEST(TypeList, FindTypeTakesTheFirstEntryAndSetsTheCurrentType) {
  if (!SampleBuilt()) GTEST_SKIP() << "sample library not built";
  const fs::path dir = TestDir("find");
  const std::string root = LibraryCopy(dir, {}, {{"16C8", "06C8"}});
  ConfigurationState state(
      WriteReference(dir, "[Names]\n06C0=R31_\n06C8=C8_\n16C8=C8_\nAll=R31_\n"), root);
  std::vector<std::string> choices;
  std::string message;
  ASSERT_TRUE(state.ReadTypeList(choices, message)) << message;
  ASSERT_EQ(state.Types().size(), 3u);
  EXPECT_EQ(state.Types()[1].key, "06C8");
  EXPECT_EQ(state.Types()[2].key, "16C8");
  EXPECT_EQ(state.Types()[2].name, "R-41 GPRS");
  state.Labels() = {"1234", "1.39.7", "R-41 GPRS"};
  EXPECT_EQ(state.FindType(0x06C8, false), 1);
  EXPECT_EQ(state.Labels().serial, "1234");  // without the clear flag nothing else changes
  EXPECT_EQ(state.CurrentTypeCode(), 0);
  EXPECT_EQ(state.FindType(0x06C8, true), 1);
  EXPECT_EQ(state.CurrentTypeCode(), 0x06C8);
  EXPECT_TRUE(state.Labels().serial.empty() && state.Labels().version.empty() &&
              state.Labels().execution.empty());
  EXPECT_EQ(state.FindType(0x0ABC, true), -1);
  EXPECT_EQ(state.CurrentTypeCode(), 0);
}

// The shipped reference file and library: every listed type makes a clean configuration
// from its template, and making one replaces the last with its values.
TEST(ConfigurationStateSample, MakeNewConfigurationOfEverySampleType) {
  if (!SampleBuilt()) GTEST_SKIP() << "sample library not built";
  std::string message;
  SharedLibrary().ClearCache();
  ASSERT_TRUE(SharedLibrary().Open(1, kLibDir, message)) << message;
  ConfigurationState state(kRefPath, kLibDir);
  state.CreateConfigurationState();
  std::vector<std::string> choices;
  ASSERT_TRUE(state.ReadTypeList(choices, message)) << message;
  EXPECT_EQ(choices, (std::vector<std::string>{"06C0", "06C5", "06C8", "06C9", "1108"}));
  EXPECT_EQ(state.NewestTypeCode(), 0x1108);
  EXPECT_TRUE(state.MissingTypesWarning().empty());
  for (const ControllerType& t : state.Types()) {
    SCOPED_TRACE(t.key);
    EXPECT_FALSE(t.name.empty());
    state.Labels().serial = "77";
    state.Vocabulary().AddWriteValue(0x0001, 0x11, 0, 0, nullptr);  // a value of the last one
    const TSpisAlg* before = &state.Algorithms();
    Task_CL& config = state.MakeNewConfiguration(t.code, true);
    EXPECT_EQ(state.Configuration(), &config);
    EXPECT_EQ(config.moduleNumber, t.code);
    EXPECT_EQ(config.ModuleName(), t.name);
    EXPECT_GT(config.TaskCount(), 0);
    EXPECT_EQ(config.UserTaskCount(), 0);
    EXPECT_TRUE(config.Messages().empty()) << config.Messages().front();
    EXPECT_TRUE(state.Headers().empty());
    EXPECT_TRUE(state.Items().empty());
    EXPECT_TRUE(state.Labels().serial.empty());
    EXPECT_NE(&state.Algorithms(), before);  // a fresh algorithm index per configuration
  }
  state.Labels().serial = "77";
  state.MakeNewConfiguration(0x06C9, false);
  EXPECT_EQ(state.Labels().serial, "77");
}

// A settings values reader that hands out fixed records, as the real one reads them.
struct FakePrm {
  int calls = 0;
  std::string path;
  bool fail = false;
  SettingsValuesReader Reader() {
    return [this](const std::string& p, std::vector<WriteEntry>& h, std::vector<WriteValue>& v,
                  std::string& error) {
      ++calls;
      path = p;
      auto add = [&](uint16_t param, uint8_t type, std::vector<uint8_t> bytes) {
        WriteEntry e;
        e.parameter = param;
        e.valueType = type;
        e.first = static_cast<int32_t>(v.size());
        WriteValue w;
        for (size_t i = 0; i < bytes.size(); ++i) w.bytes[i] = bytes[i];
        w.valid = true;
        v.push_back(w);
        e.last = e.first;
        h.push_back(e);
      };
      add(0xF000, 0x92, {0xC9, 0x06});
      add(0xF001, 0x92, {0x34, 0x12});
      add(0xF002, 0x81, {0x18});
      add(0x0001, 0x11, {0x05});
      if (fail) error = "обрыв записи";
      return !fail;
    };
  }
};

struct OpenFixture {
  fs::path dir;
  std::string root;
  RecordingHost host;
  std::unique_ptr<ConfigurationState> state;
  OpenFixture(const std::string& name, const std::string& names) {
    dir = TestDir(name);
    std::string message;
    SharedLibrary().ClearCache();
    EXPECT_TRUE(SharedLibrary().Open(1, kLibDir, message)) << message;
    state = std::make_unique<ConfigurationState>(WriteReference(dir, names), kLibDir, host);
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    EXPECT_TRUE(state->ReadTypeList(choices, message)) << message;
  }
  // The 06C9 sample configuration copied into the test folder, its module number changed.
  std::string Sample(uint16_t module = 0x06C9) {
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(kSample06C9, bytes));
    bytes[64] = static_cast<char>(module & 0xFF);
    bytes[65] = static_cast<char>(module >> 8);
    const std::string path = (dir / "conf.tsk").string();
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
  }
};

const char* kAllTypes = "[Names]\n06C0=R31_\n06C5=C5_\n06C8=C8_\n06C9=C9_\n1108=H8_\nAll=R31_\n";

TEST(OpenConfigurationFile, KnownTypeWithItsSettingsValues) {
  if (!SampleBuilt() || !FileExists(kSample06C9)) GTEST_SKIP() << "samples not built";
  OpenFixture f("open_known", kAllTypes);
  const std::string path = f.Sample();
  FakePrm prm;
  f.state->SetSettingsValuesReader(prm.Reader());
  std::vector<uint16_t> names;
  std::string message = "stale";
  f.state->Labels().execution = "old";

  // Without a .prm beside it the reader is not asked.
  EXPECT_EQ(f.state->OpenConfigurationFile(
                path, [&](uint16_t c) { names.push_back(c); }, &message),
            3);
  EXPECT_EQ(prm.calls, 0);
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(f.state->CurrentFile(), path);
  EXPECT_EQ(f.state->CurrentTypeCode(), 0x06C9);
  EXPECT_TRUE(f.state->Labels().execution.empty());
  ASSERT_NE(f.state->Configuration(), nullptr);
  EXPECT_GT(f.state->Configuration()->UserTaskCount(), 0);

  ASSERT_TRUE(WriteFileAtomic((f.dir / "conf.prm").string(), "x"));
  EXPECT_EQ(f.state->OpenConfigurationFile(path, [&](uint16_t c) { names.push_back(c); }), 3);
  EXPECT_EQ(prm.calls, 1);
  EXPECT_EQ(prm.path, (f.dir / "conf.prm").string());
  EXPECT_EQ(names, std::vector<uint16_t>{0x06C9});
  EXPECT_EQ(f.state->Labels().serial, "1234");
  EXPECT_EQ(f.state->Labels().version, "18");
  EXPECT_EQ(f.state->Headers().size(), 4u);
  EXPECT_TRUE(f.host.boxes.empty());

  // A reader that fails keeps what it read and the configuration stays open.
  prm.fail = true;
  EXPECT_EQ(f.state->OpenConfigurationFile(path, nullptr), 3);
  EXPECT_EQ(f.state->SettingsValuesError(), "обрыв записи");
  EXPECT_EQ(f.host.status, "обрыв записи");
  EXPECT_EQ(f.state->Headers().size(), 4u);  // the lists were emptied before the read
}

// The settings values file as the program writes it, read by the default reader: the
// identity records reach the labels and the window, and a password from the file is shown
// masked but stays the user's (written back on save).
TEST(OpenConfigurationFile, SettingsValuesFileBesideIt) {
  if (!SampleBuilt() || !FileExists(kSample06C9)) GTEST_SKIP() << "samples not built";
  OpenFixture f("open_prm", kAllTypes);
  const std::string path = f.Sample();
  std::vector<WriteEntry> h;
  std::vector<WriteValue> v;
  auto add = [&](uint16_t param, uint8_t type, std::array<uint8_t, 4> bytes) {
    WriteEntry e;
    e.parameter = param;
    e.valueType = type;
    e.first = e.last = static_cast<int32_t>(v.size());
    h.push_back(e);
    v.push_back({0, bytes, true});
  };
  add(0xF001, 0x92, {0x39, 0x30, 0, 0});
  add(0xF002, 0xC4, {1, 39, 0, 7});
  add(0x0001, 0x11, {0x05, 0, 0, 0});
  add(0xF025, 0x84, {0x12, 0x34, 0x56, 0x78});
  std::string error;
  PrmWriteOptions options;
  options.typeCode = 0x06C9;
  ASSERT_TRUE(WritePrmFile(SettingsValuesPath(path), h, v, options, &error)) << error;

  f.state->MakeNewConfiguration(0x06C9, false);
  f.state->Password() = {true, PasswordOrigin::Controller};
  std::vector<uint16_t> names;
  ASSERT_EQ(f.state->OpenConfigurationFile(path, [&](uint16_t c) { names.push_back(c); }), 3);
  EXPECT_EQ(names, std::vector<uint16_t>{0x06C9});  // the 0xF000 record added on writing
  EXPECT_EQ(f.state->Labels().serial, "3039");
  EXPECT_EQ(f.state->Labels().version, "1 39 0 7");
  EXPECT_EQ(f.state->Headers().size(), 5u);
  EXPECT_TRUE(f.state->Password().masked);
  EXPECT_EQ(f.state->Password().origin, PasswordOrigin::File);
  EXPECT_FALSE(f.state->Password().WithholdFromFile());
  EXPECT_TRUE(f.state->SettingsValuesError().empty());
  f.state->MakeNewConfiguration(0x06C9, false);
  EXPECT_FALSE(f.state->Password().masked);
}

TEST(OpenConfigurationFile, RefusedFilesLeaveNoConfiguration) {
  if (!SampleBuilt() || !FileExists(kSample06C9)) GTEST_SKIP() << "samples not built";
  struct Case {
    const char* name;
    const char* names;
    int module;  // the configuration's module number; -1: no file at all
    std::string message;
  } cases[] = {
      // The library describes the module, the reference file does not list the type.
      {"foreign", "[Names]\n06C0=R31_\n06C8=C8_\nAll=R31_\n", 0x06C9,
       "Выбрана конфигурация для контроллера 06C9 / R-41 CSD/GPRS\rПрограмма конфигурации "
       "работает с контроллерами \"Контроллер R-31/R-41\""},
      {"undescribed", kAllTypes, 0x0ABC,
       "Выбрана конфигурация для контроллера, описание которого отсутстует в RE-D9.\r"
       "Обновите RE-D9 на сайте предприятия-изготовителя."},
      {"missing_file", kAllTypes, -1, "Нет файла @"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture f(c.name, c.names);
    std::string path =
        c.module < 0 ? (f.dir / "none.tsk").string() : f.Sample(static_cast<uint16_t>(c.module));
    f.state->MakeNewConfiguration(0x06C0, false);
    f.state->SetCurrentFile("old.tsk");
    FakePrm prm;
    f.state->SetSettingsValuesReader(prm.Reader());
    ASSERT_TRUE(WriteFileAtomic((f.dir / "conf.prm").string(), "x"));
    std::string message;
    EXPECT_EQ(f.state->OpenConfigurationFile(path, nullptr, &message), -1);
    std::string want = c.message;
    if (want.back() == '@') want = want.substr(0, want.size() - 1) + path;
    EXPECT_EQ(message, want);
    EXPECT_EQ(f.host.boxes, std::vector<std::string>{want});
    EXPECT_EQ(f.state->Configuration(), nullptr);
    EXPECT_TRUE(f.state->CurrentFile().empty());
    EXPECT_EQ(prm.calls, 0);
  }
}

TEST(OpenConfigurationFile, SettingsValuesPathReplacesTheExtension) {
  EXPECT_EQ(SettingsValuesPath("/a/b/conf.tsk"), "/a/b/conf.prm");
  EXPECT_EQ(SettingsValuesPath("/a.d/conf"), "/a.d/conf.prm");
  EXPECT_EQ(SettingsValuesPath("conf.v1.tsk"), "conf.v1.prm");
}

}  // namespace
}  // namespace ctl

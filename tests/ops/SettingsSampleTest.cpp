// The settings forms against the shipped reference file and sample library: for every type,
// every settings parameter the type describes in groups 0 to 5 has a field on its form, and
// the defaults of a new configuration pass the checks before a write.
#include <gtest/gtest.h>

#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "ops/SettingsBinder.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

const std::string kRefPath = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
const std::string kLibDir = std::string(CTL_BIN_DIR) + "/RE-D9/";

bool SampleReady() {
  std::string m;
  return FileExists(kRefPath) && DirectoryExists(kLibDir) && SharedLibrary().Open(1, kLibDir, m);
}

// The older settings set (times in minutes, speeds as hexadecimal words).
bool NewSettingsSet(uint16_t code) {
  for (uint16_t old : {0x1100, 0x1101, 0x1102, 0x1104, 0x1106, 0x1107})
    if (code == old) return false;
  return code < 0x06C0 || code > 0x06C7;
}

TEST(SettingsSample, FormsCoverTheTypesAndDefaultsPass) {
  if (!SampleReady()) GTEST_SKIP() << "sample library or reference file not built";
  ReferenceFile ref = ReferenceFile::Load(kRefPath);
  std::vector<std::string> findings;
  size_t bound = 0, stored = 0;
  for (const std::string& key : ref.NamesKeys()) {
    if (key == "All") continue;
    int32_t code = 0;
    ASSERT_TRUE(TryStrToInt("$" + key.substr(0, 4), code));
    TSpisAlg algs;
    Task_CL config(static_cast<uint16_t>(code), false, &algs, "", kLibDir + "TASK/",
                   kLibDir + "MOD/", kLibDir + "ALG/");
    GroupVocabulary v;
    v.LoadGroupDescriptions(ref, key, &config);
    const bool newSet = NewSettingsSet(static_cast<uint16_t>(code));
    for (int group = 0; group <= 5; ++group) {
      const FormDecl* form = FormOfGroup(group);
      ASSERT_NE(form, nullptr);
      auto root = BuildForm(*form);
      DisplayOptions options;
      TBase_SE b;
      b.SetOptions(&options);
      b.CreateFor(root.get(), *form);
      const std::string where = key + " " + GroupKey(group) + " ";
      auto entries = GroupEntries(v, group);
      switch (group) {
        case 1: b.FillCan(entries, newSet, true); break;
        case 2: b.FillRs(entries, ref.Devices(ref.TypePrefix(key)), newSet, true); break;
        default: b.FillGroup(entries, true); break;
      }
      b.onStore = [&](int, int, const std::string&, int, const std::array<uint8_t, 4>&, int32_t) {
        ++stored;
      };
      for (int n : b.BoundNumbers())  // the general group's 20 is the password panel
        if (b.FindControl(n)->cls != ControlClass::Panel) ++bound;
      for (const BinderEntry& e : entries)
        if (!b.IsBound(e.number))
          findings.push_back(where + std::to_string(e.number) + " has no field");
      // The alarm recipient's frame is shown only with alarm tasks, which a new
      // configuration has none of.
      if (group == 3) root->visible = false;
      Host& host = NullHost();
      ErrorQuestionState q;
      int faulty = -1;
      if (b.CheckAndStore(host, check::kBeforeWrite, form->title, nullptr, q, &faulty) != 0)
        findings.push_back(where + std::to_string(faulty) + ": " + b.ErrorLabel()->caption);
    }
  }
  EXPECT_GT(bound, 100u);
  EXPECT_EQ(stored, bound);
  std::string all;
  for (const auto& f : findings) all += "\n  " + f;
  EXPECT_TRUE(findings.empty()) << all;
}

}  // namespace
}  // namespace ctl

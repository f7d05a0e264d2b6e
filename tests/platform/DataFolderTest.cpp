#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace ctl {
namespace {

namespace fs = std::filesystem;

// Layouts of a program and its data: beside it (build tree, Windows), or an installation
// under a prefix with the programs in bin and the data in share/ctlconf.
class ProgramDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("CTL_TEST_TMP");
    fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    root_ = parent / ("datafolder" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directories(root_)) << root_;
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "[x]\n";
  }
  std::string Bin() const { return (root_ / "bin").generic_string() + "/"; }
  std::string Shared() const { return (root_ / "share" / "ctlconf").generic_string() + "/"; }
  fs::path root_;
};

TEST_F(ProgramDataDirTest, InstalledDataUnderShareIsFound) {
  // Either piece of data marks the folder: a reference file alone, a library alone.
  Touch(root_ / "share/ctlconf/R31sprav.ini");
  EXPECT_EQ(ProgramDataDirFor(Bin()), Shared());
  EXPECT_EQ(ProgramDataDirFor((root_ / "bin").generic_string()), Shared())
      << "a folder given without its trailing separator";

  fs::remove(root_ / "share/ctlconf/R31sprav.ini");
  fs::create_directories(root_ / "share/ctlconf/RE-D9");
  EXPECT_EQ(ProgramDataDirFor(Bin()), Shared());
}

TEST_F(ProgramDataDirTest, DataBesideTheProgramWins) {
  fs::create_directories(root_ / "share/ctlconf/RE-D9");
  Touch(root_ / "share/ctlconf/R31sprav.ini");
  Touch(root_ / "bin/R31sprav.ini");
  EXPECT_EQ(ProgramDataDirFor(Bin()), Bin());
}

TEST_F(ProgramDataDirTest, NoDataAnywhereNamesTheProgramFolder) {
  // The messages about missing data then name the program's own folder.
  EXPECT_EQ(ProgramDataDirFor(Bin()), Bin());
  // An empty share/ctlconf is not data, nor is a file named like the library folder.
  fs::create_directories(root_ / "share/ctlconf");
  Touch(root_ / "share/ctlconf/RE-D9");
  EXPECT_EQ(ProgramDataDirFor(Bin()), Bin());
}

}  // namespace
}  // namespace ctl

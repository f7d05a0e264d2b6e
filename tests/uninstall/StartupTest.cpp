/*
 * Drives RunUninstall through TTestSystem and TScriptUi to check both stages. Run from the
 * installation folder, it checks its own file name and the description .ini beside it, then asks
 * for confirmation. It copies both files into the temp folder and starts the copy with /T, adding
 * /S when silent. Run from the temp folder, it is the second stage, which cleans up its copy with
 * a self-deletion script. Each test then inspects the recorded message boxes, starts and scripts.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"

namespace ctl::uninstall {
namespace {

using test::TScriptUi;
using test::TTempTree;
using test::TTestSystem;

// The first stage: the uninstaller runs from the installation folder.
class UninstallStartup : public ::testing::Test {
 protected:
  TTempTree tree;
  TTestSystem sys{tree};
  TScriptUi ui;

  // Puts an executable and its description file, named by DescriptionFileName, into the inst
  // folder.
  void Install(const std::string& name, const std::string& description) {
    tree.Write("inst/" + name, "#!/bin/sh\n# uninstaller stand-in\n");
    tree.Write("inst/" + DescriptionFileName(name), description);
  }
  int Run(const std::string& name, std::vector<std::string> args = {}) {
    return RunUninstall(sys, ui, tree.Path("inst/" + name), args);
  }
  // Checked after every test, whatever that test asserted.
  void TearDown() override { EXPECT_TRUE(sys.outside.empty()); }
};

TEST_F(UninstallStartup, RefusesAForeignName) {
  Install("Setup.exe", "[General]\nAppName=Demo\n");
  // A name outside the accepted set is refused with a box even under /S, and nothing is started.
  EXPECT_EQ(Run("Setup.exe", {"/S"}), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Incorrect file name.");
  EXPECT_EQ(ui.boxes[0].caption, "Uninstall");
  EXPECT_EQ(ui.boxes[0].icon, TBoxIcon::Error);
  EXPECT_TRUE(sys.starts.empty());
}

TEST_F(UninstallStartup, RefusesAMissingOrBadDescription) {
  tree.Write("inst/Uninstall", "x");
  EXPECT_EQ(Run("Uninstall"), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "File \"" + tree.Path("inst/Uninstall.ini") + "\" not found.");
  ui.boxes.clear();
  // Lowercase /s is recognised and suppresses the same refusal message.
  EXPECT_EQ(Run("Uninstall", {"/s"}), kExitRefused);
  EXPECT_TRUE(ui.boxes.empty());

  struct Case {
    std::string text;
  } cases[] = {
      {"[Files]\n1=" + tree.Path("inst/a") + "\n"},                                   // no General
      {"[General]\nAppNam=Demo\nSilentMode=1\n[Files]\n1=" + tree.Path("inst/a") + "\n"},  // no AppName
      {std::string("\x7F" "ELF\x02\x01\x01\x00\x00[General]\x00\nAppName=\x01\n", 30)},  // binary garbage
  };
  tree.Write("inst/a", "x");
  for (const Case& c : cases) {
    tree.Write("inst/Uninstall.ini", c.text);
    ui.boxes.clear();
    EXPECT_EQ(Run("Uninstall"), kExitRefused);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Incorrect file \"" + tree.Path("inst/Uninstall.ini") + "\".");
  }
  // A refusal removes no listed file and makes no temp copy.
  EXPECT_TRUE(tree.Exists("inst/a"));
  EXPECT_FALSE(tree.Exists("tmp/Uninstall"));
  EXPECT_TRUE(sys.starts.empty());
}

TEST_F(UninstallStartup, AsksThenHandsOverToTheTemporaryCopy) {
  Install("Uninstall.exe", "[General]\nAppName=Demo\n");
  // The confirmation defaults to No: nothing happens.
  EXPECT_EQ(Run("Uninstall.exe"), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Uninstall the program?");
  EXPECT_EQ(ui.boxes[0].caption, "Uninstall");
  EXPECT_EQ(ui.boxes[0].buttons, TBoxButtons::YesNo);
  EXPECT_EQ(ui.boxes[0].def, Answer::No);
  EXPECT_FALSE(tree.Exists("tmp/Uninstall.exe"));

  // Elevation is requested even for a non-administrator because the description omits Admin, which
  // defaults to true.
  sys.admin = false;
  ui.answers = {Answer::Yes};
  EXPECT_EQ(Run("Uninstall.exe"), kExitDone);
  EXPECT_EQ(tree.Read("tmp/Uninstall.exe"), tree.Read("inst/Uninstall.exe"));
  EXPECT_EQ(tree.Read("tmp/Uninstall.ini"), tree.Read("inst/Uninstall.ini"));
  ASSERT_EQ(sys.starts.size(), 1u);
  EXPECT_EQ(sys.starts[0].file, tree.Path("tmp/Uninstall.exe"));
  // /T tells the started copy that it is the second stage.
  EXPECT_EQ(sys.starts[0].parameters, "/T");
  EXPECT_EQ(sys.starts[0].workDir, tree.Tmp());
  // The first stage does not wait, so it can finish while the copy runs.
  EXPECT_FALSE(sys.starts[0].wait);
  EXPECT_TRUE(sys.starts[0].elevate);  // Admin defaults to true

  // Elevation that cannot be started falls back to a plain start.
  sys.starts.clear();
  sys.elevationFails = true;
  ui.answers = {Answer::Yes};
  EXPECT_EQ(Run("Uninstall.exe"), kExitDone);
  // The failed elevated start is recorded first, then the plain retry.
  ASSERT_EQ(sys.starts.size(), 2u);
  EXPECT_FALSE(sys.starts[1].elevate);
}

TEST_F(UninstallStartup, SilentFromSwitchOrDescription) {
  struct Case {
    std::string description;
    std::vector<std::string> args;
  } cases[] = {
      {"[General]\nAppName=Demo\nAdmin=0\n", {"/s"}},
      {"[General]\nAppName=Demo\nAdmin=0\nSilentMode=1\n", {}},
  };
  for (const Case& c : cases) {
    Install("CWUninstall", c.description);
    sys.starts.clear();
    EXPECT_EQ(Run("CWUninstall", c.args), kExitDone);
    EXPECT_TRUE(ui.boxes.empty());
    ASSERT_EQ(sys.starts.size(), 1u);
    // Silence from either the switch or SilentMode=1 is passed on as /S after /T.
    EXPECT_EQ(sys.starts[0].parameters, "/T /S");
    // Admin=0 turns elevation off.
    EXPECT_FALSE(sys.starts[0].elevate);
  }
}

TEST_F(UninstallStartup, HaltAtStartStopsBeforeAnything) {
  Install("Uninstall", "[General]\nAppName=Demo\n[ExecAtUninstallStart]\n"
                       "1=IF <ExitCode>=-1*?HALT(Nothing to do)*?*?*?\n");
  // The HALT text becomes the message, and the run stops before copying or any script.
  EXPECT_EQ(Run("Uninstall"), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Nothing to do");
  EXPECT_FALSE(tree.Exists("tmp/Uninstall"));
  EXPECT_TRUE(sys.scripts.empty());
}

TEST_F(UninstallStartup, FallsBackToOtherNamesWhenTheCopyIsLocked) {
  Install("Uninstall.exe", "[General]\nAppName=Demo\n");
  // With the first name locked, the copy falls back to CWUninstall.exe, and the .ini takes the
  // same base name.
  sys.lockedFiles.insert(tree.Path("tmp/Uninstall.exe"));
  ui.answers = {Answer::Yes};
  EXPECT_EQ(Run("Uninstall.exe"), kExitDone);
  EXPECT_TRUE(tree.Exists("tmp/CWUninstall.exe"));
  EXPECT_TRUE(tree.Exists("tmp/CWUninstall.ini"));
  EXPECT_EQ(sys.starts.back().file, tree.Path("tmp/CWUninstall.exe"));

  // CWUninstall.exe already there: the second fallback name.
  ui.answers = {Answer::Yes};
  EXPECT_EQ(Run("Uninstall.exe"), kExitDone);
  // CWUninstall.exe is left from the previous run, so the next fallback is Uninstall2.exe.
  EXPECT_EQ(sys.starts.back().file, tree.Path("tmp/Uninstall2.exe"));
  EXPECT_TRUE(tree.Exists("tmp/Uninstall2.ini"));

  // Nothing can be copied: refused with the message.
  sys.lockedFiles.insert(tree.Path("tmp/Uninstall2.exe"));
  size_t starts = sys.starts.size();
  ui.boxes.clear();
  ui.answers = {Answer::Yes};
  EXPECT_EQ(Run("Uninstall.exe"), kExitRefused);
  EXPECT_EQ(sys.starts.size(), starts);
  // The first box is the confirmation and the second is the copy error.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text,
            "Unable to copy files to temp folder.\r\nMake sure that other uninstall process is not running and try "
            "again.");
}

TEST_F(UninstallStartup, SecondStageWithoutRightsRemovesOnlyItsCopy) {
  tree.Write("tmp/Uninstall1", "x");
  tree.Write("tmp/Uninstall1.ini", "[General]\nAppName=Demo\n[Files]\n1=" + tree.Path("inst/a") + "\n");
  tree.Write("inst/a", "x");
  sys.admin = false;
  // The folder alone makes it the second stage.
  EXPECT_EQ(RunUninstall(sys, ui, tree.Path("tmp/Uninstall1"), {}), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Admin rights required.");
  EXPECT_EQ(ui.boxes[0].caption, "Uninstall");
  EXPECT_EQ(ui.boxes[0].icon, TBoxIcon::Warning);
  EXPECT_EQ(ui.shown, 0);
  EXPECT_TRUE(tree.Exists("inst/a"));
  // A single self-deletion script removes the temp copy and its .ini, with each path
  // single-quoted, while the installed file stays.
  ASSERT_EQ(sys.scripts.size(), 1u);
  std::string script = tree.Read("tmp/CWCommand.sh");
  EXPECT_NE(script.find("'" + tree.Path("tmp/Uninstall1") + "'"), std::string::npos);
  EXPECT_NE(script.find("'" + tree.Path("tmp/Uninstall1.ini") + "'"), std::string::npos);
}

TEST_F(UninstallStartup, SecondStageWithABadDescriptionRemovesItsCopy) {
  tree.Write("tmp/Uninstall", "x");
  // [General] without AppName is a bad description. Under /S no box appears, but the copy is still
  // removed by a script.
  tree.Write("tmp/Uninstall.ini", "[General]\n");
  EXPECT_EQ(RunUninstall(sys, ui, tree.Path("tmp/Uninstall"), {"/T", "/S"}), kExitRefused);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(sys.scripts.size(), 1u);
}

}  // namespace
}  // namespace ctl::uninstall

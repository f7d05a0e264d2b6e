/*
 * Exercises TPosixSystem against a real temporary tree, covering program and command-interpreter
 * starts, ending processes by resolved executable, the self-deletion script, file and folder
 * queries, in-place INI key removal and the INI-backed registry store. Each test gets a fresh
 * TTempTree and a TPosixSystem whose registry files live under that tree's AppData folder, so
 * tests share no state. Several inputs carry spaces, quotes, semicolons and $(...) to check that
 * they arrive as literal text and create no marker files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "TestSupport.h"
#include "platform/IniFile.h"
#include "uninstall/PosixSystem.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"

namespace ctl::uninstall {
namespace {

using test::TTempTree;

class UninstallPosix : public ::testing::Test {
 protected:
  TTempTree tree;
  // tree is declared before sys, so it is constructed first; sys's constructor reads
  // tree.AppData(), which depends on that declaration order.
  TPosixSystem sys{tree.AppData() + "Tesmar/registry/"};
};

TEST_F(UninstallPosix, StartsProgramsWithoutAShell) {
  // The script prints each argument on its own line into the file named by $OUT and exits with 3,
  // which exposes both the argument split and the exit code.
  tree.Write("bin/args", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OUT\"\nexit 3\n");
  ::chmod(tree.Path("bin/args").c_str(), 0755);
  ::setenv("OUT", tree.Path("out.txt").c_str(), 1);
  // The true that follows the window state makes StartProgram wait, so exitCode is filled in. The
  // parameter text mixes double quotes, single quotes, an escaped quote and shell syntax.
  TStartRequest r{tree.Path("bin/args"), "\"a b\" 'c' \"d\\\"e\" ; touch pwned $(touch pwned2)", tree.Root(),
                  TWindowState::Normal, true, false};
  int pumped = 0;
  TStartResult res = sys.StartProgram(r, [&] { ++pumped; });
  ::unsetenv("OUT");
  ASSERT_TRUE(res.started);
  EXPECT_EQ(res.exitCode, 3);
  // Only double quotes group and \" escapes. "a b" becomes one argument, 'c' keeps its single
  // quotes, "d\"e" becomes d"e, and ;, touch and $(touch are plain words.
  EXPECT_EQ(tree.Read("out.txt"), "a b\n'c'\nd\"e\n;\ntouch\npwned\n$(touch\npwned2)\n");
  // No shell ran the text, so neither marker file was created.
  EXPECT_FALSE(tree.Exists("pwned"));
  EXPECT_FALSE(tree.Exists("pwned2"));

  // A missing executable and a missing working folder each report started as false.
  EXPECT_FALSE(sys.StartProgram({tree.Path("bin/missing"), "", "", TWindowState::Normal, true, false}, {}).started);
  EXPECT_FALSE(sys.StartProgram({tree.Path("bin/args"), "", tree.Path("no/dir"), TWindowState::Normal, true, false},
                                {}).started);
  // Unlike StartProgram, RunCommandInterpreter interprets its text, so "exit 4" yields exit code
  // 4.
  TStartResult sh = sys.RunCommandInterpreter("exit 4", {});
  EXPECT_TRUE(sh.started);
  EXPECT_EQ(sh.exitCode, 4);
}

// Real processes: copies of sleep under one name, inside the installation folder and
// outside it (one of them started through a link inside the folder). The removal ends only
// the one whose executable, resolved by the kernel, lies inside.
TEST_F(UninstallPosix, EndsOnlyTheProductsOwnProcesses) {
  // The pid suffix keeps the process name unique among concurrent test runs.
  const std::string name = "CtlUninstNap" + std::to_string(::getpid());
  const std::string inside = tree.Path("inst/bin/" + name);
  const std::string outside = tree.Path("other/" + name);
  for (const std::string& exe : {inside, outside}) {
    std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
    std::filesystem::copy_file("/bin/sleep", exe);
    ::chmod(exe.c_str(), 0755);
  }
  // Looks inside under the same name, runs outside.
  const std::string alias = tree.Path("inst/sub/" + name);
  std::filesystem::create_directories(tree.Path("inst/sub"));
  // The link sits inside the installation folder, but the kernel reports the process started
  // through it with the outside executable.
  std::filesystem::create_symlink(outside, alias);

  test::TTestSystem fake(tree);
  fake.realProcesses = true;
  // Both sides are compared as resolved paths, so a process started through the alias counts as
  // outside.
  auto running = [&](const std::string& exe) {
    std::string real = fake.ResolvePath(exe);
    for (const TProcess& p : fake.Processes())
      if (p.exe == real) return true;
    return false;
  };
  auto waitFor = [&](const std::string& exe, bool state) {
    // Polls for up to 500 × 10 ms = 5 s for the process list to reach the wanted state.
    for (int i = 0; i < 500 && running(exe) != state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running(exe) == state;
  };
  // "30" is sleep's argument, and wait is false, so StartProgram returns at once with the process
  // still running.
  ASSERT_TRUE(sys.StartProgram({inside, "30", "", TWindowState::Hidden, false, false}, {}).started);
  ASSERT_TRUE(sys.StartProgram({alias, "30", "", TWindowState::Hidden, false, false}, {}).started);
  ASSERT_TRUE(waitFor(inside, true));
  ASSERT_TRUE(waitFor(outside, true));

  tree.Write("tmp/Uninstall", "x");
  // CloseApp names the alias. It is a path inside InstallDir, yet its process must survive because
  // its executable resolves outside.
  tree.Write("tmp/Uninstall.ini", "[General]\nAppName=Demo\nInstallDir=" + tree.Path("inst") +
                                      "\nMainExecutable=" + inside + "\nCloseApp=" + alias + "\n");
  test::TScriptUi ui;
  // /T /S runs the silent second stage from the temp copy.
  EXPECT_EQ(RunUninstall(fake, ui, tree.Path("tmp/Uninstall"), {"/T", "/S"}), kExitDone);
  EXPECT_TRUE(waitFor(inside, false));
  EXPECT_TRUE(running(outside));

  std::vector<TProcess> left;
  for (const TProcess& p : fake.Processes())
    if (p.exe == fake.ResolvePath(outside)) left.push_back(p);
  ASSERT_FALSE(left.empty());
  // The test ends the surviving outside process itself so nothing outlives it.
  sys.Terminate(left);
  EXPECT_TRUE(waitFor(outside, false));
}

TEST_F(UninstallPosix, SelfDeletionScriptDeletesExactlyItsFiles) {
  // The last name is the script file itself, so the script must delete itself as well. The middle
  // name holds quotes, an apostrophe and $(...).
  std::vector<std::string> names{"Uninstall", "it's a \"quoted\" $(touch pwned) name.ini", "CWCommand.sh"};
  std::vector<std::string> files;
  for (const auto& n : names) files.push_back(tree.Path("tmp/" + n)), tree.Write("tmp/" + n, "x");
  tree.Write("tmp/neighbour", "x");
  ASSERT_TRUE(sys.WriteTextLines(files.back(), sys.SelfDeleteScript(files)));
  // Run it in the foreground here (the program starts it detached).
  TStartResult r = sys.StartProgram({"/bin/sh", files.back(), tree.Tmp(), TWindowState::Hidden,
                                     true, false},
                                    {});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  for (const auto& n : names) EXPECT_FALSE(tree.Exists("tmp/" + n)) << n;
  // A file sharing the folder but absent from the list must survive.
  EXPECT_TRUE(tree.Exists("tmp/neighbour"));
  EXPECT_FALSE(tree.Exists("tmp/pwned"));
}

TEST_F(UninstallPosix, FilesFoldersAndIniValues) {
  tree.Write("a/file", "x");
  ::chmod(tree.Path("a/file").c_str(), 0500);
  EXPECT_TRUE(sys.IsReadOnly(tree.Path("a/file")));
  EXPECT_TRUE(sys.CopyFile(tree.Path("a/file"), tree.Path("a/copy")));
  struct stat st{};
  ASSERT_EQ(::stat(tree.Path("a/copy").c_str(), &st), 0);
  // CopyFile carries over the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0500u);
  EXPECT_TRUE(sys.MakeWritable(tree.Path("a/file")));
  EXPECT_FALSE(sys.IsReadOnly(tree.Path("a/file")));
  std::filesystem::create_symlink(tree.Path("nowhere"), tree.Path("a/dangling"));
  // A dangling link counts as an existing file (the link itself) but not as a folder.
  EXPECT_TRUE(sys.FileExists(tree.Path("a/dangling")));
  EXPECT_FALSE(sys.DirectoryExists(tree.Path("a/dangling")));
  EXPECT_FALSE(sys.IsDirectoryEmpty(tree.Path("a")));
  // A non-empty folder is not removed, and DeleteFile refuses a folder.
  EXPECT_FALSE(sys.RemoveDirectory(tree.Path("a")));
  EXPECT_FALSE(sys.DeleteFile(tree.Path("a")));
  EXPECT_TRUE(sys.DeleteFile(tree.Path("a/dangling")));

  // INI: only the key goes; the rest of the file stays byte for byte (Windows-1251).
  std::string before = "; note\r\n[Main]\r\nKeep=\xCF\xF0\xE8\xE2\xE5\xF2\r\nDrop = 2\r\n[Other]\r\nDrop=3\r\n";
  tree.Write("conf.ini", before);
  // An absent key returns false and leaves the file untouched.
  EXPECT_FALSE(sys.DeleteIniValue(tree.Path("conf.ini"), "Main", "Absent"));
  EXPECT_EQ(tree.Read("conf.ini"), before);
  // Section and key match case-insensitively and "Drop = 2" matches despite the spaces. Only the
  // key in [Main] goes, and [Other]'s Drop=3 stays.
  EXPECT_TRUE(sys.DeleteIniValue(tree.Path("conf.ini"), "main", "DROP"));
  EXPECT_EQ(tree.Read("conf.ini"), "; note\r\n[Main]\r\nKeep=\xCF\xF0\xE8\xE2\xE5\xF2\r\n[Other]\r\nDrop=3\r\n");
  // A missing file returns false and is not created.
  EXPECT_FALSE(sys.DeleteIniValue(tree.Path("none.ini"), "Main", "Drop"));
  EXPECT_FALSE(tree.Exists("none.ini"));
}

TEST_F(UninstallPosix, RegistryStore) {
  TRegistryStore& reg = sys.Registry();
  // View64 and View32 are separate stores, so the same path in each is a different key.
  TRegKey demo{TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo"};
  TRegKey demo2{TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo2"};
  TRegKey demo32{TRegRoot::CurrentUser, TRegView::View32, "Software\\Demo"};
  EXPECT_FALSE(reg.WriteString(demo, "x", "1"));  // the key must exist
  ASSERT_TRUE(reg.CreateKey({TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo\\Sub"}));
  EXPECT_TRUE(reg.KeyExists(demo));  // a parent of a key exists
  // The key created in the 64-bit view is absent from the 32-bit one.
  EXPECT_FALSE(reg.KeyExists(demo32));
  ASSERT_TRUE(reg.CreateKey(demo2));
  // Padding, quotes, = and ;, the empty string and non-ASCII bytes must each read back unchanged.
  for (std::string value : {std::string("  padded  "), std::string("\"quoted\""), std::string("a=b;c"),
                            std::string(""), std::string("\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C")}) {
    ASSERT_TRUE(reg.WriteString(demo, "Value", value));
    std::string v;
    // Key paths and value names are matched case-insensitively.
    ASSERT_TRUE(reg.ReadString({TRegRoot::CurrentUser, TRegView::View64, "SOFTWARE\\DEMO"}, "value", v));
    EXPECT_EQ(v, value);
  }
  // The empty name addresses the key's default value.
  EXPECT_TRUE(reg.WriteString(demo, "", "default"));
  EXPECT_TRUE(reg.ValueExists(demo, ""));
  // A newline in the name or a zero byte in the value is rejected (the explicit length 8 keeps the
  // \0 inside the string).
  EXPECT_FALSE(reg.WriteString(demo, "two\nlines", "x"));
  EXPECT_FALSE(reg.WriteString(demo, "Value", std::string("cut\0here", 8)));
  EXPECT_TRUE(reg.DeleteValue(demo, "Value"));
  EXPECT_FALSE(reg.DeleteValue(demo, "Value"));
  // Deleting a key takes its subkeys, not a sibling that shares the prefix.
  EXPECT_TRUE(reg.DeleteKey(demo));
  EXPECT_FALSE(reg.KeyExists({TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo\\Sub"}));
  EXPECT_TRUE(reg.KeyExists(demo2));
  // Deleting a key that is already gone returns false.
  EXPECT_FALSE(reg.DeleteKey(demo));
  // Moving a key with its subkeys and values.
  reg.WriteString(demo2, "v", "1");
  reg.CreateKey({TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo2\\Child"});
  EXPECT_TRUE(reg.MoveKey(demo2, "Software\\Moved"));
  EXPECT_FALSE(reg.KeyExists(demo2));
  EXPECT_TRUE(reg.KeyExists({TRegRoot::CurrentUser, TRegView::View64, "Software\\Moved\\Child"}));
  EXPECT_TRUE(reg.ValueExists({TRegRoot::CurrentUser, TRegView::View64, "Software\\Moved"}, "v"));
  // Each root and view is stored as its own INI file under the registry folder.
  EXPECT_TRUE(std::filesystem::exists(tree.AppData() + "Tesmar/registry/HKEY_CURRENT_USER.64.ini"));
}

TEST_F(UninstallPosix, RootIsAnAdministrator) {
  // Skipped unless the effective user id is 0.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_TRUE(sys.IsAdministrator());
}

}  // namespace
}  // namespace ctl::uninstall

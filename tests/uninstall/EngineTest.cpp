#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "TestSupport.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"

namespace ctl::uninstall {
namespace {

using test::TScriptUi;
using test::TTempTree;
using test::TTestSystem;

// The second stage: the uninstaller runs as a copy in the temporary folder.
class UninstallRun : public ::testing::Test {
 protected:
  TTempTree tree;
  TTestSystem sys{tree};
  TScriptUi ui;

  std::string Sub(std::string text) const {
    for (size_t p; (p = text.find("@R")) != std::string::npos;) text.replace(p, 2, tree.Root());
    return text;
  }
  std::string Prog() const { return tree.Tmp() + "/Uninstall"; }
  std::string Ini() const { return tree.Tmp() + "/Uninstall.ini"; }
  void Describe(const std::string& text) {
    tree.Write("tmp/Uninstall", "#!/bin/sh\n# uninstaller stand-in\n");
    tree.Write("tmp/Uninstall.ini", Sub(text));
  }
  int Run(std::vector<std::string> args = {"/T"}) { return RunUninstall(sys, ui, Prog(), args); }
  TRegKey Key(TRegRoot root, TRegView view, std::string path) { return TRegKey{root, view, std::move(path)}; }
  bool Reported(const std::string& part) const {
    return std::any_of(ui.reports.begin(), ui.reports.end(),
                       [&](const std::string& r) { return r.find(part) != std::string::npos; });
  }
  void TearDown() override { EXPECT_TRUE(sys.outside.empty()) << sys.outside.front(); }
};

// A description with every section, run with answers, checked item by item.
TEST_F(UninstallRun, RemovesEverySectionInOrder) {
  Describe(R"([General]
AppName=Demo
Admin=1
x64=1
MainExecutable=@R/inst/Demo.exe
CloseApp=@R/inst/Helper.exe
CloseAppName=Helper
RegAsmExe=@R/inst/regasm
InstallDir=@R/inst
ProgramGroupDir=@R/group
UninstallSettingsCommand=rm -rf "@R/home/.demo"
UninstallForce=1
UninstallURL=https://example.invalid/bye
UninstallRestart=1
[Messages]
0=Demo removal
3=Open the page?
5=Restart now?
7=Remove your settings?
9=Some files stayed (<ExitCode>).
[ExecBeforeUninstall]
1=@R/inst/pre.sh*?--x "a b"*?HIDE*?YES*?NO
2=IF <ExitCode>=7*?MSG(code was <ExitCode>)*?*?*?
[Environment]
1=UPATH*?@R/inst/bin
2=WDEMO_HOME*?@R/data
3=DOLDVAR
[Fonts]
1=@R/inst/demo.ttf
2=@R/inst/missing.ttf
[ActiveX]
1=@R/inst/demo.ocx
[.NET-Assembly]
1=@R/inst/demo.net.dll
[TypeLibrary]
1=@R/inst/demo.tlb
[Wallpaper]
1=
[INIValues]
1=@R/conf/demo.ini*?Main*?Drop
2=@R/conf/absent.ini*?Main*?Drop
[Files]
1=@R/inst/a.txt
2=@R/inst/readonly.txt
3=@R/inst/gone.txt
4=@R/inst/locked.dat
[RegistryValues]
1=6HKEY_CURRENT_USER\Software\Demo*?Version
2=6HKCU\Software\Demo*?Other
[RegistryKeys]
1=6HKEY_CURRENT_USER\Software\Demo\Sub
2=DHKEY_LOCAL_MACHINE\SOFTWARE\Classes\txtfile
[Folders]
1=@R/inst/empty
2=@R/inst/full
[ExecAfterUninstall]
1=https://example.invalid/after*?*?*?*?
)");
  for (const char* f : {"inst/pre.sh", "inst/demo.ttf", "inst/demo.ocx", "inst/demo.net.dll", "inst/regasm",
                        "inst/demo.tlb", "inst/a.txt", "inst/readonly.txt", "inst/locked.dat", "inst/full/x",
                        "group/Demo.desktop", "outside/keep.txt", "home/.demo/settings"})
    tree.Write(f, "x");
  std::filesystem::create_directories(tree.Path("inst/empty"));
  ::chmod(tree.Path("inst/readonly.txt").c_str(), 0444);
  std::filesystem::create_directory_symlink(tree.Path("outside"), tree.Path("inst/link-to-outside"));
  std::filesystem::create_symlink(tree.Path("outside/keep.txt"), tree.Path("group/keep-link"));
  tree.Write("conf/demo.ini", "[Main]\r\nKeep=1\r\nDrop=2\r\n");
  sys.lockedFiles.insert(tree.Path("inst/locked.dat"));
  sys.exitCodes["pre.sh"] = 7;

  TRegKey env = Key(TRegRoot::LocalMachine, TRegView::View64,
                    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
  auto& reg = sys.Registry();
  ASSERT_TRUE(reg.CreateKey(env));
  reg.WriteString(env, "PATH", "/usr/bin;" + tree.Path("inst/bin") + ";/bin");
  reg.WriteString(env, "OLDVAR", "1");
  TRegKey demo = Key(TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo");
  reg.CreateKey(demo);
  reg.WriteString(demo, "Version", "1.0");
  reg.WriteString(demo, "Other", "stays");
  reg.CreateKey(Key(TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo\\Sub\\Deeper"));
  TRegKey txt = Key(TRegRoot::LocalMachine, TRegView::View64, "SOFTWARE\\Classes\\txtfile");
  reg.CreateKey(txt);
  reg.WriteString(txt, "", "Demo text");
  TRegKey saved = Key(TRegRoot::LocalMachine, TRegView::View64, "SOFTWARE\\Classes\\txtfile_copy");
  reg.CreateKey(saved);
  reg.WriteString(saved, "", "Text Document");

  ui.answers = {Answer::Ok /* MSG */, Answer::Yes /* settings */, Answer::Yes /* page */, Answer::No /* restart */};
  ASSERT_EQ(Run(), kExitDone);

  EXPECT_EQ(ui.title, "Demo removal");
  EXPECT_EQ(ui.shown, 1);
  EXPECT_FALSE(ui.hidden);
  EXPECT_TRUE(ui.closed);
  // Commands before: started with its parameters, waited for; the condition saw its code.
  ASSERT_EQ(sys.starts.size(), 1u);
  EXPECT_EQ(sys.starts[0].file, tree.Path("inst/pre.sh"));
  EXPECT_EQ(sys.starts[0].parameters, "--x \"a b\"");
  EXPECT_TRUE(sys.starts[0].wait);
  EXPECT_EQ(sys.starts[0].show, TWindowState::Hidden);
  ASSERT_EQ(ui.boxes.size(), 4u);
  EXPECT_EQ(ui.boxes[0].text, "code was 7");
  EXPECT_EQ(ui.boxes[0].icon, TBoxIcon::Information);
  // Environment on the machine key (administrator), 64-bit view.
  std::string v;
  EXPECT_TRUE(reg.ReadString(env, "PATH", v));
  EXPECT_EQ(v, "/usr/bin;/bin");
  EXPECT_TRUE(reg.ReadString(env, "DEMO_HOME", v));
  EXPECT_EQ(v, tree.Path("data"));
  EXPECT_FALSE(reg.ValueExists(env, "OLDVAR"));
  // Registered items, with the file test, in section order.
  std::vector<std::string> expected{"redirection off",
                                    "broadcast Environment",
                                    "font " + tree.Path("inst/demo.ttf"),
                                    "fontchange",
                                    "com " + tree.Path("inst/demo.ocx"),
                                    "net " + tree.Path("inst/demo.net.dll"),
                                    "tlb " + tree.Path("inst/demo.tlb"),
                                    "wallpaper ",
                                    "redirection on"};
  EXPECT_EQ(sys.calls, expected);
  EXPECT_EQ(tree.Read("conf/demo.ini"), "[Main]\r\nKeep=1\r\n");
  EXPECT_FALSE(tree.Exists("conf/absent.ini"));
  // Files: removed, read-only removed, absent counts as removed, locked stays and is listed.
  EXPECT_FALSE(tree.Exists("inst/a.txt"));
  EXPECT_FALSE(tree.Exists("inst/readonly.txt"));
  EXPECT_TRUE(tree.Exists("inst/locked.dat"));
  EXPECT_EQ(sys.lockedFiles.size(), 1u);
  EXPECT_EQ(tree.Read("tmp/CWList.txt"), tree.Path("inst/locked.dat") + "\n");
  EXPECT_EQ(ui.progress, (std::vector<int>{0, 25, 50, 75, 100, 100}));
  // Registry: the value of the known root goes, the unknown root is skipped; the key goes
  // with its subkeys; the saved file-type key comes back.
  EXPECT_FALSE(reg.ValueExists(demo, "Version"));
  EXPECT_TRUE(reg.ValueExists(demo, "Other"));
  EXPECT_FALSE(reg.KeyExists(Key(TRegRoot::CurrentUser, TRegView::View64, "Software\\Demo\\Sub")));
  EXPECT_TRUE(reg.ReadString(txt, "", v));
  EXPECT_EQ(v, "Text Document");
  EXPECT_FALSE(reg.KeyExists(saved));
  // The settings command after its question, through the interpreter.
  EXPECT_EQ(ui.boxes[1].text, "Remove your settings?");
  EXPECT_EQ(ui.boxes[1].def, Answer::No);
  EXPECT_EQ(sys.commands, (std::vector<std::string>{"rm -rf \"" + tree.Path("home/.demo") + "\""}));
  // Folders, then the forced deletion: links are removed, what they point to stays.
  EXPECT_FALSE(tree.Exists("inst/empty"));
  EXPECT_FALSE(tree.Exists("inst/full"));
  EXPECT_FALSE(tree.Exists("inst/link-to-outside"));
  EXPECT_FALSE(tree.Exists("group"));
  EXPECT_EQ(tree.Read("outside/keep.txt"), "x");
  EXPECT_TRUE(tree.Exists("inst"));  // the locked file keeps it
  // After: the address goes to the default action; then the page offered at the end.
  EXPECT_EQ(sys.opened, (std::vector<std::string>{"https://example.invalid/after", "https://example.invalid/bye"}));
  EXPECT_EQ(ui.boxes[2].text, "Some files stayed (7).\r\n\r\nOpen the page?");
  EXPECT_EQ(ui.boxes[2].caption, "Demo removal");
  EXPECT_EQ(ui.boxes[3].text, "Restart now?");
  // Self-deletion of the temporary copy.
  ASSERT_EQ(sys.scripts, (std::vector<std::string>{tree.Path("tmp/CWCommand.sh")}));
  std::string script = tree.Read("tmp/CWCommand.sh");
  EXPECT_NE(script.find("rm -f -- '" + Prog() + "'\n"), std::string::npos);
  EXPECT_NE(script.find("rm -f -- '" + Ini() + "'\n"), std::string::npos);
  EXPECT_NE(script.find("rm -f -- '" + tree.Path("tmp/CWCommand.sh") + "'\n"), std::string::npos);
}

TEST_F(UninstallRun, SilentRunAsksNothingAndTakesTheYesCourse) {
  Describe(R"([General]
AppName=Demo
MainExecutable=@R/inst/Demo.exe
CloseApp=/opt/other/Helper.exe
InstallDir=@R/inst
UninstallSettingsCommand=true
UninstallURL=https://example.invalid/bye
UninstallRestart=1
[ExecBeforeUninstall]
1=IFMSG(Go on?)*?@R/inst/tool /quiet*?*?YES*?
2=IF 1=2*?HALT(never)*?*?*?
[Files]
1=@R/inst/Demo.exe
2=@R/inst/Busy.EXE
)");
  tree.Write("inst/Demo.exe", "x");
  tree.Write("inst/Busy.EXE", "x");
  tree.Write("inst/tool", "x");
  sys.processes = {tree.Path("inst/Demo.exe"), "/opt/other/Helper.exe", tree.Path("inst/BUSY.exe")};
  sys.lockedFiles.insert(tree.Path("inst/Busy.EXE"));
  ASSERT_EQ(Run({"/t", "/s"}), kExitDone);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.hidden);
  // The helper runs outside the installation folder: not the product's, left alone.
  EXPECT_EQ(sys.terminated, (std::vector<std::string>{tree.Path("inst/Demo.exe"), tree.Path("inst/BUSY.exe")}));
  EXPECT_EQ(sys.processes, std::vector<std::string>{"/opt/other/Helper.exe"});
  ASSERT_EQ(sys.starts.size(), 1u);
  EXPECT_EQ(sys.starts[0].file, tree.Path("inst/tool"));
  EXPECT_EQ(sys.starts[0].parameters, "/quiet");
  EXPECT_EQ(sys.commands, std::vector<std::string>{"true"});
  EXPECT_TRUE(sys.opened.empty());  // the page is only offered with a question
  EXPECT_NE(std::find(sys.calls.begin(), sys.calls.end(), "restart"), sys.calls.end());
  EXPECT_FALSE(tree.Exists("inst/Demo.exe"));
  EXPECT_EQ(sys.scripts.size(), 1u);
}

TEST_F(UninstallRun, SilentModeFromTheDescription) {
  Describe("[General]\nAppName=Demo\nSilentMode=1\n[Files]\n1=@R/inst/a\n");
  tree.Write("inst/a", "x");
  ASSERT_EQ(Run(), kExitDone);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.hidden);
  EXPECT_FALSE(tree.Exists("inst/a"));
}

TEST_F(UninstallRun, ClosingProgramsWaitsOrCancels) {
  Describe(R"([General]
AppName=Demo
MainExecutable=@R/inst/Demo.exe
InstallDir=@R/inst
[Messages]
4=Close %s first.
[Files]
1=@R/inst/a
)");
  tree.Write("inst/Demo.exe", "x");
  tree.Write("inst/a", "x");
  sys.processes = {tree.Path("inst/Demo.exe")};
  // Cancel leaves, removing only the temporary copy.
  ui.answers = {Answer::Cancel};
  EXPECT_EQ(Run(), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Close Demo first.");
  EXPECT_EQ(ui.boxes[0].buttons, TBoxButtons::OkCancel);
  EXPECT_TRUE(tree.Exists("inst/a"));
  EXPECT_EQ(sys.scripts.size(), 1u);
  EXPECT_TRUE(sys.terminated.empty());

  // OK checks again; once the program is closed the removal goes on.
  ui.boxes.clear();
  ui.answers = {Answer::Ok, Answer::Ok};
  int asked = 0;
  struct TClosingUi : TScriptUi {
    TTestSystem* sys;
    int* asked;
    Answer MessageBox(std::string_view t, std::string_view c, TBoxIcon i, TBoxButtons b, Answer d, bool top) override {
      if (++*asked == 2) sys->processes.clear();  // the user closed it after the second warning
      return TScriptUi::MessageBox(t, c, i, b, d, top);
    }
  } closing;
  closing.sys = &sys;
  closing.asked = &asked;
  closing.answers = {Answer::Ok, Answer::Ok, Answer::Ok};
  EXPECT_EQ(RunUninstall(sys, closing, Prog(), {"/T"}), kExitDone);
  EXPECT_EQ(asked, 3);  // two warnings and the final message
  EXPECT_FALSE(tree.Exists("inst/a"));
  EXPECT_GE(sys.slept, 200);
}

TEST_F(UninstallRun, AbortCopiesTheUninstallerIntoTheInstallation) {
  Describe(R"([General]
AppName=Demo
InstallDir=@R/inst
[Messages]
8=%s is running.
[Files]
1=@R/inst/Uninstall
2=@R/inst/Uninstall.ini
3=@R/inst/Demo.exe
4=@R/inst/later.txt
[Folders]
1=@R/inst/empty
)");
  tree.Write("inst/Uninstall", "old");
  tree.Write("inst/Uninstall.ini", "old");
  tree.Write("inst/Demo.exe", "x");
  tree.Write("inst/later.txt", "x");
  std::filesystem::create_directories(tree.Path("inst/empty"));
  sys.processes = {tree.Path("inst/Demo.exe")};
  sys.lockedFiles.insert(tree.Path("inst/Demo.exe"));
  ui.answers = {Answer::Retry, Answer::Abort};
  EXPECT_EQ(Run(), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "Demo.exe is running.");
  EXPECT_EQ(ui.boxes[0].buttons, TBoxButtons::AbortRetryIgnore);
  EXPECT_EQ(ui.boxes[0].def, Answer::Retry);
  // The uninstaller and its description are back, so that it can be run again.
  EXPECT_EQ(tree.Read("inst/Uninstall"), tree.Read("tmp/Uninstall"));
  EXPECT_EQ(tree.Read("inst/Uninstall.ini"), tree.Read("tmp/Uninstall.ini"));
  struct stat st{};
  ASSERT_EQ(::stat(tree.Path("inst/Uninstall").c_str(), &st), 0);
  // Nothing after the aborted entry was done.
  EXPECT_TRUE(tree.Exists("inst/later.txt"));
  EXPECT_TRUE(tree.Exists("inst/empty"));
  EXPECT_EQ(sys.scripts.size(), 1u);
}

TEST_F(UninstallRun, IgnoreLeavesARunningProgramListed) {
  Describe("[General]\nAppName=Demo\nInstallDir=@R/inst\n[Messages]\n9=Left: see list\n[Files]\n"
           "1=@R/inst/Demo.exe\n2=@R/inst/b\n");
  tree.Write("inst/Demo.exe", "x");
  tree.Write("inst/b", "x");
  sys.processes = {tree.Path("inst/Demo.exe")};
  sys.lockedFiles.insert(tree.Path("inst/Demo.exe"));
  ui.answers = {Answer::Ignore};
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_FALSE(tree.Exists("inst/b"));
  EXPECT_EQ(tree.Read("tmp/CWList.txt"), tree.Path("inst/Demo.exe") + "\n");
  EXPECT_EQ(ui.boxes.back().text, "Left: see list");
}

TEST_F(UninstallRun, HaltBeforeTheRemovalStopsIt) {
  Describe(R"([General]
AppName=Demo
x64=1
[ExecBeforeUninstall]
1=@R/inst/check*?*?*?YES*?
2=IF <ExitCode>=0*?HALT(Stopped: code <ExitCode>)*?*?*?
3=@R/inst/never*?*?*?YES*?
[Files]
1=@R/inst/a
)");
  tree.Write("inst/check", "x");
  tree.Write("inst/never", "x");
  tree.Write("inst/a", "x");
  sys.exitCodes["check"] = 0;
  EXPECT_EQ(Run(), kExitRefused);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Stopped: code 0");
  EXPECT_EQ(ui.boxes[0].icon, TBoxIcon::Warning);
  EXPECT_EQ(sys.starts.size(), 1u);
  EXPECT_TRUE(tree.Exists("inst/a"));
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"redirection off", "redirection on"}));
  EXPECT_EQ(sys.scripts.size(), 1u);
}

TEST_F(UninstallRun, ExecutionEntriesByForm) {
  Describe("[General]\nAppName=Demo\n");
  tree.Write("inst/prog", "x");
  std::string prog = tree.Path("inst/prog");
  std::string bytes;
  sys.ReadFile(Ini(), bytes);
  TDescription d = TDescription::Parse(bytes);
  TUninstaller u(sys, ui, d, Prog(), Ini(), false);
  EXPECT_EQ(u.LastExitCode(), "-1");
  // Four and six fields: ignored.
  u.RunExecEntry(prog + "*?a*?*?YES");
  u.RunExecEntry(prog + "*?a*?*?YES*?*?extra");
  EXPECT_TRUE(sys.starts.empty());
  EXPECT_TRUE(sys.opened.empty());
  // Not waited for: the code is 0. Waited for: the program's code. Parameters expanded.
  sys.exitCodes["prog"] = 5;
  u.RunExecEntry(prog + "*?first*?MAXIMIZED*?no*?");
  EXPECT_EQ(u.LastExitCode(), "0");
  u.RunExecEntry(prog + "*?was <exitcode>*?MINIMIZED*?YES*?YES");
  EXPECT_EQ(u.LastExitCode(), "5");
  ASSERT_EQ(sys.starts.size(), 2u);
  EXPECT_EQ(sys.starts[0].show, TWindowState::Maximized);
  EXPECT_EQ(sys.starts[1].parameters, "was 0");
  EXPECT_EQ(sys.starts[1].show, TWindowState::Minimized);
  EXPECT_TRUE(sys.starts[1].elevate);
  // A start that fails does not pass for a program that returned 0.
  sys.failingStarts.insert(prog);
  u.RunExecEntry(prog + "*?*?*?YES*?");
  EXPECT_EQ(u.LastExitCode(), "-1");
  // Not a file: the default action with field 1 alone.
  u.RunExecEntry(tree.Path("inst/readme.html") + "*?ignored*?*?*?");
  EXPECT_EQ(sys.opened, std::vector<std::string>{tree.Path("inst/readme.html")});
  // Conditions: no match does nothing; MSG informs; HALT with an empty text halts silently.
  u.RunExecEntry("IF <ExitCode>=0*?HALT(x)*?*?*?");
  EXPECT_FALSE(u.Halted());
  u.RunExecEntry("IF a=a*?MSG(Line%nnext)*?*?*?");
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Line\r\nnext");
  EXPECT_EQ(ui.boxes[0].caption, "Uninstall");
  u.RunExecEntry("if a=a*?halt()*?*?*?");
  EXPECT_TRUE(u.Halted());
  EXPECT_EQ(ui.boxes.size(), 1u);
  u.RunExecEntry("IF a=b*?MSG(no)*?*?*?");  // every entry clears the flag
  EXPECT_FALSE(u.Halted());
  // IFMSG: No runs nothing; Yes runs the command line; a missing file or an address opens.
  ui.answers = {Answer::No, Answer::Yes, Answer::Yes};
  u.RunExecEntry("IFMSG(Run it?)*?\"" + prog + "\" /x*?*?YES*?");
  EXPECT_EQ(sys.starts.size(), 3u);
  u.RunExecEntry("IFMSG(Run it?)*?\"" + prog + "\" /x \"y z\"*?*?YES*?");
  ASSERT_EQ(sys.starts.size(), 4u);
  EXPECT_EQ(sys.starts[3].parameters, "/x \"y z\"");
  EXPECT_TRUE(sys.starts[3].wait);
  EXPECT_EQ(ui.boxes[1].text, "Run it?");
  EXPECT_EQ(ui.boxes[1].caption, std::string(kDefaultTitle));
  u.RunExecEntry("IFMSG(Visit?)*?https://example.invalid/x /y*?*?*?");
  EXPECT_EQ(sys.opened.back(), "https://example.invalid/x");
  // The window, wait and elevation words count only as the installer writes them.
  u.RunExecEntry(prog + "*?lower*?minimized*?yes*?yes");
  EXPECT_EQ(sys.starts.back().parameters, "lower");
  EXPECT_EQ(sys.starts.back().show, TWindowState::Normal);
  EXPECT_FALSE(sys.starts.back().wait);
  EXPECT_FALSE(sys.starts.back().elevate);
  u.RunExecEntry(prog + "*?upper*?HIDE*?YES*?YES");
  EXPECT_EQ(sys.starts.back().show, TWindowState::Hidden);
  EXPECT_TRUE(sys.starts.back().wait);
  EXPECT_TRUE(sys.starts.back().elevate);
}

TEST_F(UninstallRun, EnvironmentEntries) {
  Describe("[General]\nAppName=Demo\n");
  sys.admin = false;
  TDescription d = TDescription::Parse("[General]\nAppName=Demo\n");
  TUninstaller u(sys, ui, d, Prog(), Ini(), true);
  auto& reg = sys.Registry();
  TRegKey user{TRegRoot::CurrentUser, TRegView::View32, "Environment"};
  // The key is only opened, never created.
  u.EnvironmentEntry("WX*?1");
  EXPECT_FALSE(reg.KeyExists(user));
  ASSERT_TRUE(reg.CreateKey(user));
  struct Case {
    const char* before;
    const char* entry;
    const char* after;
  } cases[] = {
      {"C:\\A;C:\\Tool;C:\\B", "UP*?C:\\Tool", "C:\\A;C:\\B"},
      {"C:\\Tool;C:\\B", "UP*?C:\\Tool", "C:\\B"},
      {"C:\\A;C:\\Tool", "UP*?C:\\Tool", "C:\\A"},
      // The kind is the capital letter alone: other entries are skipped.
      {"C:\\A;C:\\Tool", "uP*?C:\\Tool", "C:\\A;C:\\Tool"},
      {"x", "wP*?new value", "x"},
      {"x", "dP", "x"},
      {"C:\\Tool", "UP*?C:\\Tool", ""},
      {"C:\\A;C:\\B", "UP*?C:\\Tool", "C:\\A;C:\\B"},
      {"x", "WP*?new value", "new value"},
  };
  for (const Case& c : cases) {
    reg.WriteString(user, "P", c.before);
    u.EnvironmentEntry(c.entry);
    std::string v;
    EXPECT_TRUE(reg.ReadString(user, "P", v));
    EXPECT_EQ(v, c.after) << c.before << " / " << c.entry;
  }
  u.EnvironmentEntry("DP");
  EXPECT_FALSE(reg.ValueExists(user, "P"));
  u.EnvironmentEntry("UMISSING*?x");  // an absent variable is not made
  EXPECT_FALSE(reg.ValueExists(user, "MISSING"));
  u.EnvironmentEntry("XP*?1");
  u.EnvironmentEntry("UP no separator");
}

// A replaced file-type key comes back from its "_copy" only below "SOFTWARE\Classes\" and
// for a name ending in "file", both as the installer writes them.
TEST_F(UninstallRun, RestoresOnlySavedFileTypeKeys) {
  Describe("[General]\nAppName=Demo\n");
  TDescription d = TDescription::Parse("[General]\nAppName=Demo\n");
  TUninstaller u(sys, ui, d, Prog(), Ini(), true);
  auto& reg = sys.Registry();
  struct Case {
    const char* path;
    bool restored;
  } cases[] = {
      {"SOFTWARE\\Classes\\txtfile", true},
      {"SOFTWARE\\Classes\\Demo\\docfile", true},
      {"SOFTWARE\\Classes\\pngFILE", false},
      {"Software\\Classes\\rtffile", false},
      {"SOFTWARE\\Classes\\demo.ext", false},
      {"SOFTWARE\\Classesfile", false},
  };
  for (const Case& c : cases) {
    TRegKey key{TRegRoot::LocalMachine, TRegView::View32, c.path};
    TRegKey saved{TRegRoot::LocalMachine, TRegView::View32, std::string(c.path) + "_copy"};
    ASSERT_TRUE(reg.CreateKey(key));
    ASSERT_TRUE(reg.CreateKey(saved));
    ASSERT_TRUE(reg.WriteString(saved, "", "saved"));
    u.RegistryKeyEntry(std::string("3HKEY_LOCAL_MACHINE\\") + c.path);
    std::string v;
    EXPECT_EQ(reg.ReadString(key, "", v), c.restored) << c.path;
    EXPECT_EQ(reg.KeyExists(saved), !c.restored) << c.path;
    reg.DeleteKey(key);
    reg.DeleteKey(saved);
  }
}

TEST_F(UninstallRun, SelfDeletionScriptNames) {
  Describe("[General]\nAppName=Demo\n");
  TDescription d = TDescription::Parse("[General]\nAppName=Demo\n");
  TUninstaller u(sys, ui, d, Prog(), Ini(), true);
  const std::string first = tree.Path("tmp/CWCommand.sh"), second = tree.Path("tmp/CWCommand2.sh"),
                    third = tree.Path("tmp/CWCommand3.sh");
  // A leftover script that can be deleted is replaced.
  tree.Write("tmp/CWCommand.sh", "old");
  EXPECT_EQ(u.ScheduleSelfDeletion(), first);
  // One that cannot be deleted: the second name.
  sys.lockedFiles.insert(first);
  EXPECT_EQ(u.ScheduleSelfDeletion(), second);
  EXPECT_NE(tree.Read("tmp/CWCommand2.sh").find("rm -f -- '" + second + "'"), std::string::npos);
  // Saving fails: the third name, which also deletes itself.
  sys.lockedFiles.clear();
  sys.unwritable.insert(first);
  EXPECT_EQ(u.ScheduleSelfDeletion(), third);
  std::string s = tree.Read("tmp/CWCommand3.sh");
  EXPECT_NE(s.find("rm -f -- '" + first + "'"), std::string::npos);
  EXPECT_NE(s.find("rm -f -- '" + third + "'"), std::string::npos);
  EXPECT_EQ(sys.scripts, (std::vector<std::string>{first, second, third}));
}

TEST_F(UninstallRun, ForcedDeletionRefusesProtectedFoldersAndNeverFollowsLinks) {
  Describe("[General]\nAppName=Demo\n");
  TDescription d = TDescription::Parse("[General]\nAppName=Demo\n");
  TUninstaller u(sys, ui, d, Prog(), Ini(), true);
  tree.Write("home/precious.txt", "keep");
  tree.Write("outside/keep.txt", "keep");
  tree.Write("outside/deep/keep.txt", "keep");
  // Roots, the home folder, a folder holding it, relative paths: refused, nothing touched.
  // System folders that are links themselves (/bin, /lib on many systems), reached directly
  // or through a link to the root, stay as well.
  std::filesystem::create_directory_symlink("/", tree.Path("rootlink"));
  for (std::string p : {std::string("/"), std::string("/."), tree.Path("home"), tree.Path("home/"),
                        tree.Path("home/../home"), tree.Root(), std::string("/bin"), std::string("/lib"),
                        std::string("/usr/bin"), tree.Path("rootlink/bin"), tree.Path("rootlink/lib")}) {
    EXPECT_FALSE(u.DeleteTree(p)) << p;
  }
  EXPECT_TRUE(tree.Exists("rootlink"));
  EXPECT_EQ(tree.Read("home/precious.txt"), "keep");
  tree.Write("rel/dir/file", "keep");
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(tree.Root());
  EXPECT_FALSE(u.DeleteTree("rel/dir"));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(tree.Read("rel/dir/file"), "keep");
  EXPECT_TRUE(sys.outside.empty());

  // Links inside the tree are removed, never descended; read-only parts are deleted.
  tree.Write("inst/sub/ro/file", "x");
  tree.Write("inst/file", "x");
  std::filesystem::create_directory_symlink(tree.Path("outside"), tree.Path("inst/sub/dirlink"));
  std::filesystem::create_symlink(tree.Path("outside/keep.txt"), tree.Path("inst/filelink"));
  std::filesystem::create_symlink(tree.Path("nowhere"), tree.Path("inst/dangling"));
  std::filesystem::create_directory_symlink(tree.Path("home"), tree.Path("homelink"));
  ::chmod(tree.Path("inst/sub/ro/file").c_str(), 0444);
  ::chmod(tree.Path("inst/sub/ro").c_str(), 0555);
  EXPECT_TRUE(u.DeleteTree(tree.Inst()));
  EXPECT_FALSE(tree.Exists("inst"));
  EXPECT_EQ(tree.Read("outside/keep.txt"), "keep");
  EXPECT_EQ(tree.Read("outside/deep/keep.txt"), "keep");
  // A link standing for the folder goes itself.
  EXPECT_TRUE(u.DeleteTree(tree.Path("homelink")));
  EXPECT_FALSE(tree.Exists("homelink"));
  EXPECT_EQ(tree.Read("home/precious.txt"), "keep");
}

TEST_F(UninstallRun, ForcedDeletionOfTheHomeFolderIsRefusedInARun) {
  Describe("[General]\nAppName=Demo\nUninstallForce=1\nInstallDir=@R/home\nProgramGroupDir=/\n");
  tree.Write("home/precious.txt", "keep");
  EXPECT_EQ(Run(), kExitRefused);
  EXPECT_EQ(tree.Read("home/precious.txt"), "keep");
  EXPECT_TRUE(Reported("Refused: InstallDir is a protected folder: " + tree.Path("home")));
  EXPECT_TRUE(Reported("Refused: ProgramGroupDir is a protected folder: /"));
}

// System folders as InstallDir or ProgramGroupDir: refused, as written and through "..",
// "." and links; the rest of the removal runs and the run ends non-zero.
TEST_F(UninstallRun, SystemFoldersAreRefusedAndTheRunEndsNonZero) {
  std::filesystem::create_directory_symlink("/usr", tree.Path("usrlink"));
  std::filesystem::create_directory_symlink("/etc", tree.Path("inst/etclink"));
  const std::vector<std::string> folders = {
      "/usr", "/etc", "/var", "/opt", "/bin", "/lib", "/sbin", "/boot", "/dev", "/proc", "/sys", "/run",
      "/srv", "/tmp", "/root", "/lib64", "/home", "/mnt", "/usr/bin", "/usr/lib", "/usr/local", "/usr/share",
      "/var/lib", "/var/log", "/etc/ssh", "/usr/local/bin", "/usr/bin/..", "/usr/../etc/", "//usr/./bin/",
      "/", tree.Path("usrlink"), tree.Path("usrlink/bin"), tree.Path("inst/etclink"),
      tree.Path("inst/../home"), "/usr/bin/../../"};
  for (const std::string& folder : folders) {
    if (!std::filesystem::exists(folder)) continue;  // not on this machine
    for (const char* key : {"InstallDir", "ProgramGroupDir"}) {
      SCOPED_TRACE(std::string(key) + "=" + folder);
      Describe(std::string("[General]\nAppName=Demo\nUninstallForce=1\n") + key + "=" + folder +
               "\nMainExecutable=" + folder + "/Demo.exe\n[Messages]\n2=All gone\n9=Some left\n[Files]\n"
               "1=@R/inst/a\n");
      tree.Write("inst/a", "x");
      sys.processes = {folder + "/Demo.exe", "/usr/bin/Demo.exe"};
      ui.reports.clear();
      ui.boxes.clear();
      EXPECT_EQ(Run(), kExitRefused);
      EXPECT_TRUE(Reported(std::string("Refused: ") + key + " is a protected folder: " + folder));
      EXPECT_FALSE(tree.Exists("inst/a"));  // the rest of the removal ran
      ASSERT_FALSE(ui.boxes.empty());
      EXPECT_EQ(ui.boxes.back().text, "Some left");
      EXPECT_TRUE(sys.terminated.empty());
      EXPECT_TRUE(sys.outside.empty()) << sys.outside.front();
      sys.outside.clear();
    }
  }
  EXPECT_TRUE(std::filesystem::exists("/usr/bin"));
  // A product folder below a system folder's child is the product's own.
  Describe("[General]\nAppName=Demo\nUninstallForce=1\nInstallDir=@R/inst\nProgramGroupDir=@R/group\n");
  tree.Write("inst/deep/file", "x");
  tree.Write("group/Demo.desktop", "x");
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_FALSE(tree.Exists("inst"));
  EXPECT_FALSE(tree.Exists("group"));
}

// Closing the product's programs ends only processes whose executable lies inside the
// installation folder; a program of the same name elsewhere is left alone.
TEST_F(UninstallRun, ClosesOnlyProgramsInsideTheInstallation) {
  for (const char* d : {"inst/bin", "inst/sub", "inst-old", "other", "x"}) std::filesystem::create_directories(tree.Path(d));
  tree.Write("inst/Demo.exe", "x");
  std::filesystem::create_directory_symlink(tree.Path("inst"), tree.Path("instlink"));
  std::filesystem::create_directory_symlink(tree.Path("other"), tree.Path("inst/outlink"));
  struct Process {
    std::string exe;
    bool ended;
  };
  const std::vector<Process> processes = {
      {tree.Path("inst/Demo.exe"), true},          {tree.Path("inst/sub/DEMO.EXE"), true},
      {tree.Path("instlink/Demo.exe"), true},      {tree.Path("inst/bin/Helper.exe"), true},
      {tree.Path("other/Demo.exe"), false},        {tree.Path("inst-old/Demo.exe"), false},
      {tree.Path("inst/outlink/Demo.exe"), false}, {tree.Path("inst/Other.exe"), false},
      {"/usr/bin/Demo.exe", false},                {"/opt/x/Helper.exe", false},
  };
  struct Case {
    std::string installDir;  // "-": none
    bool anyEnded;
  } cases[] = {
      {"@R/inst", true}, {"@R/inst/", true}, {"@R/x/../inst", true}, {"@R/instlink", true},
      {"-", false},      {"@R/absent", false}, {"/usr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installDir);
    Describe("[General]\nAppName=Demo\nMainExecutable=@R/inst/Demo.exe\nCloseApp=@R/inst/bin/Helper.exe\n" +
             (c.installDir == "-" ? std::string() : "InstallDir=" + c.installDir + "\n"));
    sys.processes.clear();
    sys.terminated.clear();
    std::vector<std::string> expected;
    for (const Process& p : processes) {
      sys.processes.push_back(p.exe);
      if (p.ended && c.anyEnded) expected.push_back(p.exe);
    }
    Run({"/T", "/S"});
    std::vector<std::string> ended = sys.terminated;
    std::sort(ended.begin(), ended.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);
  }
}

// Bad input: garbage, odd field counts, paths with blanks, quotes and shell characters. Only
// the entries' own files change.
TEST_F(UninstallRun, TouchesNothingBeyondItsEntries) {
  std::string text = Sub(R"([General]
AppName=Demo
InstallDir=@R/inst
[ExecBeforeUninstall]
1=/bin/rm*?-rf @R/inst*?*?YES
2=/bin/rm*?-rf @R/inst*?*?YES*?*?*?
[Files]
1=@R/inst/with blank.txt
2=@R/inst/"quoted".txt
3=@R/inst/it's $(touch pwned).txt
4=@R/inst/*.keep
5=@R/inst/sub with blank
6=@R/inst/sub with blank/../keep.b
7=
[Folders]
1=@R/inst/sub with blank
2=@R/inst/*
[RegistryKeys]
1=6HKEY_CURRENT_USER
2=6HKEY_CURRENT_USER\
3=6HKCU\Software
[INIValues]
1=@R/inst/conf.ini
2=@R/inst/conf.ini*?Main
)");
  text += std::string("\r\n[Files]\r\n9=\x01\x02garbage\r\n\x00\xFF", 24);
  tree.Write("tmp/Uninstall", "x");
  tree.Write("tmp/Uninstall.ini", text);
  for (const char* f : {"inst/with blank.txt", "inst/\"quoted\".txt", "inst/it's $(touch pwned).txt",
                        "inst/a.keep", "inst/*.keep", "inst/sub with blank/x", "inst/keep.b", "inst/conf.ini"})
    tree.Write(f, "x");
  TRegKey sw{TRegRoot::CurrentUser, TRegView::View64, "Software\\Keep"};
  sys.Registry().CreateKey(sw);
  auto before = tree.Snapshot();
  EXPECT_EQ(Run({"/T", "/S"}), kExitDone);
  auto after = tree.Snapshot();
  std::set<std::string> gone, added;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(gone, gone.end()));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  EXPECT_EQ(gone, (std::set<std::string>{"inst/with blank.txt", "inst/\"quoted\".txt",
                                         "inst/it's $(touch pwned).txt", "inst/*.keep",
                                         "inst/keep.b"}));
  EXPECT_EQ(added, (std::set<std::string>{"tmp/CWCommand.sh"}));
  EXPECT_TRUE(sys.starts.empty());
  EXPECT_TRUE(sys.Registry().KeyExists(sw));
}

}  // namespace
}  // namespace ctl::uninstall

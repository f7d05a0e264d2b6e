/*
 * Checks ProgramSettings against a throwaway per-user folder: the network-number helpers, what
 * StartUp reads from the settings file, how the library and the user and log folders are checked,
 * how ApplyLink builds the link from the form, and how StoreProgramSettings writes everything
 * back. Each fixture test gets a fresh directory from mkdtemp and points CTL_APPDATA into it, so
 * the settings file resolves to tmp_/appdata/Tesmar/ctlconf.ini. The shared library outlives any
 * one ProgramSettings object, so it is released before each case and at teardown. RecordingHost
 * stands in for the user interface and keeps what the logic showed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ops/ProgramSettings.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

// Records what the logic shows.
class RecordingHost : public Host {
 public:
  // Only the latest status text and colour are kept; earlier ones are overwritten.
  void Status(std::string_view text, StatusColor color) override {
    status = std::string(text);
    color_ = color;
  }
  // Every message box text is appended and the answer is always Ok, so questions never block; an
  // empty boxes vector means nothing was shown to the user.
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    boxes.emplace_back(text);
    return Answer::Ok;
  }
  std::string status;
  StatusColor color_ = StatusColor::Neutral;
  std::vector<std::string> boxes;
};

TEST(NetNumbers, ParseFormatAndMark) {
  struct Parse {
    const char* text;
    bool hex;
    int32_t want;
  } parses[] = {{"31", false, 31},  {"1F", true, 31}, {"1f", true, 31},   {" 7 ", false, 7},
                {"", false, -1},    {"", true, -1},   {"abc", false, -1}, {"1F", false, -1},
                {"$1F", false, 31}, {"FF", true, 255}};
  // ParseNetNumber gives -1 for empty or unparsable text. A leading "$" means hex even when hex is
  // false ("$1F" gives 31), hex digits are refused in decimal mode ("1F", false), and surrounding
  // spaces are accepted (" 7 " gives 7).
  for (auto& p : parses) EXPECT_EQ(ParseNetNumber(p.text, p.hex), p.want) << p.text;
  // In hex, values are padded to two digits: 5 becomes "05".
  EXPECT_EQ(FormatNetNumber(5, true), "05");
  EXPECT_EQ(FormatNetNumber(255, true), "FF");
  EXPECT_EQ(FormatNetNumber(255, false), "255");
  // The stored form is always "$" plus two uppercase hex digits: decimal "31" parses to 31 and is
  // stored as "$1F". Text that does not parse is stored as "".
  EXPECT_EQ(StoredNetNumber("31", false), "$1F");
  EXPECT_EQ(StoredNetNumber("1f", true), "$1F");
  EXPECT_EQ(StoredNetNumber("", true), "");
  EXPECT_EQ(StoredNetNumber("zz", false), "");

  struct Reformat {
    const char* text;
    bool shownHex, hex;
    const char* want;
    int maxLength;
  } reformats[] = {{"31", false, true, "1F", 2},
                   {"1F", true, false, "31", 3},
                   {"abc", false, true, "00", 2},
                   {"", true, false, "0", 3},
                   {"7", true, true, "07", 2}};
  for (auto& r : reformats) {
    std::string t = r.text;
    int len = 0;
    // The field text is converted from the shown mode to the new one, and len becomes 2 for hex or
    // 3 for decimal. Text that does not parse becomes zero in the new mode ("abc" gives "00", ""
    // gives "0").
    ReformatNetField(t, r.shownHex, r.hex, len);
    EXPECT_EQ(t, r.want) << r.text;
    EXPECT_EQ(len, r.maxLength);
  }

  struct Mark {
    const char* caption;
    bool hex;
    const char* want;
  } marks[] = {{"Сетевой номер ", true, "Сетевой номер (Hex)"},
               {"Сетевой номер (Hex)", false, "Сетевой номер (Dec)"},
               {"Сетевые номера на шине CAN-BUS: (Dec) от и до", true,
                "Сетевые номера на шине CAN-BUS: (Hex) от и до"},
               {"X (Dec)", false, "X (Dec)"}};
  // An existing "(Hex)" or "(Dec)" mark is swapped wherever it stands in the caption. A missing
  // mark is appended after the trailing space is dropped. A mark that already matches is left
  // alone.
  for (auto& m : marks) EXPECT_EQ(MarkNetCaption(m.caption, m.hex), m.want);
}

class ProgramSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctl_ps_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so tmpl then names the directory it created.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    ::setenv("CTL_APPDATA", (tmp_ + "/appdata").c_str(), 1);
    // Releasing here as well as in TearDown keeps a library opened by an earlier test out of this
    // one.
    ReleaseSharedLibrary();
  }
  void TearDown() override {
    ReleaseSharedLibrary();
    ::unsetenv("CTL_APPDATA");
    fs::remove_all(tmp_);
  }
  // With the program in tmp_/prog, the reference file is expected beside it as prog/R31sprav.ini.
  std::unique_ptr<ProgramSettings> Make() {
    auto ps = std::make_unique<ProgramSettings>(host_);
    ps->SetProgramLocation(tmp_ + "/prog", "ctlconf");
    return ps;
  }
  std::string SettingsPath() const { return tmp_ + "/appdata/Tesmar/ctlconf.ini"; }
  void WriteSettings(const std::string& utf8) {
    ASSERT_TRUE(ForceDirectories(tmp_ + "/appdata/Tesmar"));
    // The UTF-8 text is converted to CP1251 before writing, because that is the encoding the
    // settings file is stored in.
    ASSERT_TRUE(WriteFileAtomic(SettingsPath(), Utf8ToCp1251(utf8)));
  }
  // A minimal directory library: one file in each of ALG, MOD and TASK, each holding its own
  // relative name; CachedCount 3 later counts these.
  std::string MakeLibrary() {
    std::string root = tmp_ + "/lib/VE-Z9";
    for (const char* f : {"ALG/0001.alg", "MOD/06C5.mod", "TASK/06C5.tsk"}) {
      EXPECT_TRUE(ForceDirectories(ExtractFileDir(root + "/" + f)));
      EXPECT_TRUE(WriteFileAtomic(root + "/" + f, f));
    }
    return root;
  }

  std::string tmp_;
  RecordingHost host_;
};

TEST_F(ProgramSettingsTest, FirstRunWithoutSettingsFile) {
  auto ps = Make();
  ProgramSettingsForm form;
  // With no settings file, StartUp still makes the log folder and opens no message box.
  ps->StartUp(form);
  EXPECT_EQ(ps->SettingsFile(), SettingsPath());
  EXPECT_EQ(ps->ReferenceFile(), tmp_ + "/prog/R31sprav.ini");
  EXPECT_EQ(ps->LogFolder(), tmp_ + "/appdata/Tesmar/LogsR31_R41/");
  EXPECT_TRUE(DirectoryExists(ps->LogFolder()));
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_FALSE(ps->Library().Valid());
  EXPECT_EQ(ps->Library().Kind(), kLibraryDir);
  EXPECT_EQ(form.linkKind, LinkKindChoice::CanBus);
  EXPECT_EQ(form.visibleLinkPage, 0);
  EXPECT_EQ(form.userFolder, "");
  EXPECT_TRUE(form.reportVisible);
  EXPECT_FALSE(form.report);
  EXPECT_TRUE(ps->AutoNumerate());
  EXPECT_FALSE(ps->AllowUserEdit());
  // No link object exists until ApplyLink builds one.
  EXPECT_EQ(ps->Configuration()->Link, nullptr);
  EXPECT_EQ(form.rsCaption, "Сетевой номер (Dec)");
  EXPECT_EQ(form.setNCAN, "1");

  std::string msg;
  // An invalid library makes CheckLibrary return 1 with the path message.
  EXPECT_EQ(ps->CheckLibrary(form, msg), 1);
  EXPECT_EQ(msg, "Не указан путь к RE-D9");

  // At exit both sections are created; the library, not valid, is not named.
  ASSERT_TRUE(ps->StoreProgramSettings(ps->SettingsFile(), form));
  IniFile ini(SettingsPath());
  EXPECT_TRUE(ini.SectionExists("Parametrs"));
  EXPECT_FALSE(ini.ValueExists("Parametrs", "Way_BD"));
  // The default network number 1 is stored in the hex form "$01".
  EXPECT_EQ(ini.ReadString("Parametrs", "SetNCAN", ""), "$01");
  EXPECT_EQ(ini.ReadString("Link", "Type", ""), "ltCANbus");
  EXPECT_EQ(ini.ReadString("Link", "isUSB", ""), "0");

  // A second StartUp does nothing.
  form.userFolder = "kept";
  // StartUp runs only once per object: the second call leaves the form as it was.
  ps->StartUp(form);
  EXPECT_EQ(form.userFolder, "kept");
}

// Way_BD names the parent folder; Path() reports the VE-Z9 folder found beneath it. A missing
// Type_BD or 1 opens it as a directory; 2, 0 or an empty Way_BD leave it invalid.
TEST_F(ProgramSettingsTest, LibraryKindFromSettings) {
  std::string root = MakeLibrary();
  struct Case {
    std::string settings;
    bool valid;
  } cases[] = {
      {"[Parametrs]\nWay_BD=" + tmp_ + "/lib\nType_BD=1\n", true},
      {"[Parametrs]\nWay_BD=" + tmp_ + "/lib\n", true},
      {"[Parametrs]\nWay_BD=" + tmp_ + "/lib\nType_BD=2\n", false},
      {"[Parametrs]\nWay_BD=" + tmp_ + "/lib\nType_BD=0\n", false},
      {"[Parametrs]\nWay_BD=\nType_BD=1\n", false},
  };
  for (auto& c : cases) {
    // Without this release, the library opened by the previous case would stay valid.
    ReleaseSharedLibrary();
    WriteSettings(c.settings);
    auto ps = Make();
    ProgramSettingsForm form;
    ps->StartUp(form);
    EXPECT_EQ(ps->Library().Valid(), c.valid) << c.settings;
    std::string msg;
    EXPECT_EQ(ps->CheckLibrary(form, msg), c.valid ? 0 : 1);
    EXPECT_EQ(msg, c.valid ? "" : "Не указан путь к RE-D9");
    if (c.valid) {
      EXPECT_EQ(ps->Library().Path(), root);
      // LibraryRoot is Path() with a trailing slash.
      EXPECT_EQ(ps->LibraryRoot(), root + "/");
      EXPECT_FALSE(ps->IsArchive());
      EXPECT_EQ(ps->Library().CachedCount(), 3);
      // The default user folder lies in the per-user folder, never inside the library; the
      // check makes it.
      EXPECT_EQ(form.userFolder, tmp_ + "/appdata/Tesmar/USER/");
      EXPECT_FALSE(fs::exists(root + "/USER"));
      EXPECT_TRUE(DirectoryExists(form.userFolder));
      EXPECT_EQ(form.dialogFolder, form.userFolder);
    }
  }
}

TEST_F(ProgramSettingsTest, CheckLibraryDefaultsTheUserFolder) {
  // The zip is built from inside root, so lib.zip holds ALG, MOD and TASK at its top level; the
  // zip tool must be on PATH.
  std::string root = MakeLibrary();
  const std::string user = tmp_ + "/appdata/Tesmar/USER/";
  // A directory library and an archive library: the default user folder is the per-user
  // one; nothing is made inside the library (its next compile would take it along).
  ASSERT_EQ(std::system(("cd '" + root + "' && zip -qr ../lib.zip ALG MOD TASK").c_str()), 0);
  // A user folder that does not exist and an empty one are both replaced by the per-user default,
  // for the directory library and for the archive.
  struct Case {
    int kind;
    std::string path;
    std::string userFolder;
  } cases[] = {{kLibraryDir, root, tmp_ + "/missing/user"},
               {kLibraryDir, root, ""},
               {kLibraryZip, tmp_ + "/lib/lib.zip", ""}};
  for (const auto& c : cases) {
    ReleaseSharedLibrary();
    auto ps = Make();
    ProgramSettingsForm form;
    ps->StartUp(form);
    ASSERT_TRUE(ps->Library().Open(c.kind, c.path));
    form.userFolder = c.userFolder;
    std::string msg;
    ASSERT_EQ(ps->CheckLibrary(form, msg), 0) << c.path;
    EXPECT_EQ(form.userFolder, user) << c.path;
    EXPECT_EQ(form.dialogFolder, user) << c.path;
    EXPECT_TRUE(DirectoryExists(user));
    EXPECT_FALSE(fs::exists(root + "/USER"));
    EXPECT_FALSE(fs::exists(tmp_ + "/lib/USER"));
    EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0];
  }
  // An existing user folder of the user's choice stays.
  ASSERT_TRUE(ForceDirectories(tmp_ + "/mine"));
  {
    auto ps = Make();
    ProgramSettingsForm form;
    ps->StartUp(form);
    ASSERT_TRUE(ps->Library().Open(kLibraryDir, root));
    form.userFolder = tmp_ + "/mine";
    std::string msg;
    ASSERT_EQ(ps->CheckLibrary(form, msg), 0);
    EXPECT_EQ(form.userFolder, tmp_ + "/mine");
  }
  // A default that cannot be made: the folder message, the field keeps its text.
  fs::remove_all(user);
  // A regular file at the default path makes the folder impossible to create.
  ASSERT_TRUE(WriteFileAtomic(tmp_ + "/appdata/Tesmar/USER", "not a folder"));
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  ASSERT_TRUE(ps->Library().Open(kLibraryDir, root));
  form.userFolder = "";
  std::string msg;
  // Failing to make the user folder still lets CheckLibrary return 0: the user gets one box and
  // the field stays empty.
  ASSERT_EQ(ps->CheckLibrary(form, msg), 0);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], "Невозможно создать каталог \"" + user + "\"");
  EXPECT_EQ(form.userFolder, "");
}

TEST_F(ProgramSettingsTest, NetworkNumbersReadAndWrittenBack) {
  struct Case {
    const char* stored;
    bool hexMode;
    const char* shown;
    const char* written;
  } cases[] = {
      {"$1F", false, "31", "$1F"}, {"$1F", true, "1F", "$1F"}, {"abc", true, "00", "$00"},
      {"abc", false, "0", "$00"},  {"31", false, "31", "$1F"}, {"", false, "0", "$00"},
      {"$FF", true, "FF", "$FF"},
  };
  // The same stored text goes into three keys. Example with "31" in decimal mode: it parses to 31,
  // is shown as "31" and is written back as "$1F". Bad or empty values show as zero and are
  // written as "$00".
  for (auto& c : cases) {
    ReleaseSharedLibrary();
    WriteSettings(std::string("[Parametrs]\nSetNCAN=") + c.stored + "\nSetNCAN_1=" + c.stored +
                  "\nSetNEth=" + c.stored + "\nDecHexSetN=" + (c.hexMode ? "1" : "0") + "\n");
    auto ps = Make();
    ProgramSettingsForm form;
    ps->StartUp(form);
    EXPECT_EQ(form.setNCAN, c.shown) << c.stored;
    EXPECT_EQ(form.setNCAN_1, c.shown);
    EXPECT_EQ(form.setNEth, c.shown);
    // netMaxLength follows the mode: two hex digits or three decimal digits.
    EXPECT_EQ(form.netMaxLength, c.hexMode ? 2 : 3);
    EXPECT_EQ(form.rsCaption, c.hexMode ? "Сетевой номер (Hex)" : "Сетевой номер (Dec)");
    ASSERT_TRUE(ps->StoreProgramSettings(ps->SettingsFile(), form));
    IniFile ini(SettingsPath());
    EXPECT_EQ(ini.ReadString("Parametrs", "SetNCAN", "?"), c.written) << c.stored;
    EXPECT_EQ(ini.ReadString("Parametrs", "SetNEth", "?"), c.written);
  }
  // A field emptied by the user is written as an empty value.
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  // An emptied field is written as an empty value, not as "$00".
  form.setNEth = "";
  ASSERT_TRUE(ps->StoreProgramSettings(ps->SettingsFile(), form));
  EXPECT_EQ(IniFile(SettingsPath()).ReadString("Parametrs", "SetNEth", "?"), "");
}

TEST_F(ProgramSettingsTest, ReportNeedsTheLogFolder) {
  // Report=1 turns on both the report and the exchange log, provided the log folder can be made.
  WriteSettings("[Parametrs]\nReport=1\n");
  {
    auto ps = Make();
    ProgramSettingsForm form;
    ps->StartUp(form);
    EXPECT_TRUE(form.report);
    EXPECT_TRUE(form.reportVisible);
    EXPECT_TRUE(form.exchangeLogOn);
  }
  // A file where the log folder should be: the folder cannot be made.
  fs::remove_all(tmp_ + "/appdata/Tesmar/LogsR31_R41");
  // A regular file where the log folder belongs stops ForceDirectories.
  ASSERT_TRUE(WriteFileAtomic(tmp_ + "/appdata/Tesmar/LogsR31_R41", "x"));
  ReleaseSharedLibrary();
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  // The failure is one box naming the folder with its trailing slash. LogFolder becomes empty, and
  // the report and exchange-log controls are switched off and hidden.
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0],
            "Невозможно создать каталог \"" + tmp_ + "/appdata/Tesmar/LogsR31_R41/\"");
  EXPECT_EQ(ps->LogFolder(), "");
  EXPECT_FALSE(form.report);
  EXPECT_FALSE(form.reportVisible);
  EXPECT_FALSE(form.exchangeLogVisible);
}

TEST_F(ProgramSettingsTest, PortField) {
  struct Case {
    const char* port;
    const char* message;
    int32_t com;
  } cases[] = {
      {"", "Не указан номер порта", 0},
      {"COM", "Номер порта введен неверно", 0},
      {"COMx", "Номер порта введен неверно", 0},
      {"COM1x", "Номер порта введен неверно", 0},
      {"COM12", nullptr, 12},
      {"COM1234", nullptr, 123},
      {"COM 7", nullptr, 7},
      {"COM1", nullptr, 1},
      // Characters, not bytes: Cyrillic look-alikes of C, O, M take two bytes each.
      {"СОМ12", nullptr, 12},
      {"СОМ1234", nullptr, 123},
      {"СОМ", "Номер порта введен неверно", 0},
      {"COMЖ", "Номер порта введен неверно", 0},
  };
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  // Both CanBus and RS232 read the port; each successful case yields an object that casts to
  // TRSLink.
  for (auto kind : {LinkKindChoice::CanBus, LinkKindChoice::RS232}) {
    for (auto& c : cases) {
      form.linkKind = kind;
      form.port = c.port;
      // Cleared so that a message from the previous case cannot satisfy this one.
      form.status.clear();
      // After "COM" (Latin or Cyrillic letters, counted as characters), an optional space and
      // digits must follow. Only the first three digits are used ("COM1234" gives 123), while any
      // other trailing character is refused ("COM1x").
      bool ok = ps->ApplyLink("", form);
      EXPECT_EQ(ok, c.message == nullptr) << c.port;
      if (c.message) {
        EXPECT_EQ(form.status, c.message);
        EXPECT_EQ(host_.status, c.message);
        EXPECT_EQ(form.statusColor, StatusColor::Error);
        EXPECT_TRUE(form.portFocused);
        // On a refused port no link is built, and focus returns to the port field.
        EXPECT_EQ(ps->Configuration()->Link, nullptr);
      } else {
        auto* rs = dynamic_cast<TRSLink*>(ps->Configuration()->Link.get());
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->COM, c.com);
      }
    }
  }
}

TEST_F(ProgramSettingsTest, ApplyLinkBuildsTheLink) {
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  form.port = "COM3";
  form.timeout = "abc";
  form.repeats = "";
  form.linkKind = LinkKindChoice::CanBus;
  form.canOwnNNum = "zz";
  form.canSpeedIndex = -1;
  // Unparsable timeout and repeats fall back to 1, an unparsable own number becomes 0, and speed
  // index -1 gives 300.
  ASSERT_TRUE(ps->ApplyLink("", form));
  auto* can = dynamic_cast<TCANbusLink*>(ps->Configuration()->Link.get());
  ASSERT_NE(can, nullptr);
  EXPECT_EQ(can->NNum, 0);
  // The own-number field is rewritten with the value actually used.
  EXPECT_EQ(form.canOwnNNum, "0");
  EXPECT_EQ(can->Speed, 300);
  EXPECT_EQ(can->Protocol, epCANbus);
  EXPECT_EQ(can->Timeout, 1);
  EXPECT_EQ(can->Repeats, 1);

  form.linkKind = LinkKindChoice::RS232;
  form.baudIndex = 4;
  form.timeout = "5";
  form.repeats = "3";
  ASSERT_TRUE(ps->ApplyLink("", form));
  auto* rs = dynamic_cast<TRS232Link*>(ps->Configuration()->Link.get());
  ASSERT_NE(rs, nullptr);
  // With baudIndex 4, RS-232 runs at 19200 using FT12 framing and one stop bit.
  EXPECT_EQ(rs->Speed, 19200);
  EXPECT_EQ(rs->Protocol, epFT12);
  EXPECT_EQ(rs->StopBits, sb10);
  EXPECT_EQ(rs->Sposob, 2);
  EXPECT_EQ(rs->Timeout, 5);
  EXPECT_EQ(rs->Repeats, 3);

  // USB builds an RS-232 link at 9600 whatever baudIndex holds. Given a file name, ApplyLink
  // writes the Link section with Type lt232 and isUSB set.
  form.linkKind = LinkKindChoice::USB;
  std::string file = tmp_ + "/link.ini";
  ASSERT_TRUE(ps->ApplyLink(file, form));
  rs = dynamic_cast<TRS232Link*>(ps->Configuration()->Link.get());
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->Speed, 9600);
  IniFile ini(file);
  EXPECT_EQ(ini.ReadString("Link", "Type", ""), "lt232");
  EXPECT_TRUE(ini.ReadBool("Link", "isUSB", false));
}

// Program settings written at exit come back unchanged at the next start.
TEST_F(ProgramSettingsTest, SettingsRoundTripAtExit) {
  std::string root = MakeLibrary();
  struct Case {
    LinkKindChoice kind;
    int speedIndex;
    bool hex;
  } cases[] = {{LinkKindChoice::CanBus, 3, true},
               {LinkKindChoice::RS232, 1, false},
               {LinkKindChoice::USB, 3, false}};
  for (auto& c : cases) {
    ReleaseSharedLibrary();
    // Removing the file makes each case start from first-run defaults.
    fs::remove(SettingsPath());
    ProgramSettingsForm out;
    {
      auto ps = Make();
      ps->StartUp(out);
      ASSERT_TRUE(ps->Library().Open(kLibraryDir, root));
      out.userFolder = tmp_ + "/user dir/";
      out.report = true;
      out.decHexPort = true;
      out.findCan = true;
      out.decHexSetN = c.hex;
      // The display mode is applied before the numbers are filled, so the texts below are already
      // in the chosen base.
      ProgramSettings::ApplyNetDisplayMode(out);
      out.setNCAN = c.hex ? "2A" : "42";
      out.setNCAN_1 = c.hex ? "05" : "5";
      out.setNEth = c.hex ? "FE" : "254";
      out.canOwnNNum = c.hex ? "0C" : "12";
      out.linkKind = c.kind;
      out.port = "COM17";
      out.timeout = "4";
      out.repeats = "6";
      out.canSpeedIndex = c.speedIndex;
      out.baudIndex = c.speedIndex;
      ASSERT_TRUE(ps->StoreProgramSettings(ps->SettingsFile(), out));
      // ReleaseCore also releases the shared library, as the next check confirms.
      ps->ReleaseCore();
    }
    EXPECT_EQ(SharedLibraryIfExists(), nullptr);
    auto ps = Make();
    ProgramSettingsForm in;
    ps->StartUp(in);
    EXPECT_TRUE(ps->Library().Valid());
    EXPECT_EQ(ps->Library().Path(), root);
    EXPECT_EQ(in.userFolder, out.userFolder);
    EXPECT_EQ(in.report, true);
    EXPECT_EQ(in.decHexPort, true);
    EXPECT_EQ(in.findCan, true);
    EXPECT_TRUE(in.canLowerBoundVisible);
    EXPECT_EQ(in.decHexSetN, c.hex);
    EXPECT_EQ(in.setNCAN, out.setNCAN);
    EXPECT_EQ(in.setNCAN_1, out.setNCAN_1);
    EXPECT_EQ(in.setNEth, out.setNEth);
    EXPECT_EQ(in.linkKind, c.kind);
    EXPECT_EQ(in.port, "COM17");
    EXPECT_EQ(in.timeout, "4");
    EXPECT_EQ(in.repeats, "6");
    // CanBus shows page 0 with no status, RS-232 shows page 1 with a warning in the error colour,
    // and USB shows no link page (-1).
    if (c.kind == LinkKindChoice::CanBus) {
      EXPECT_EQ(in.canOwnNNum, out.canOwnNNum);
      EXPECT_EQ(in.canSpeedIndex, c.speedIndex);
      EXPECT_EQ(in.visibleLinkPage, 0);
      EXPECT_EQ(in.status, "");
    } else if (c.kind == LinkKindChoice::RS232) {
      EXPECT_EQ(in.baudIndex, c.speedIndex);
      EXPECT_EQ(in.visibleLinkPage, 1);
      EXPECT_EQ(in.status,
                "Вид связи RS-232 следует использовать только для приборов, не оснащенных USB");
      EXPECT_EQ(in.statusColor, StatusColor::Error);
    } else {
      EXPECT_EQ(in.visibleLinkPage, -1);
    }
    EXPECT_TRUE(host_.boxes.empty());
  }
}

TEST_F(ProgramSettingsTest, LinkKindFromStoredLink) {
  struct Case {
    const char* link;
    LinkKindChoice kind;
    const char* port;
    int baud, can;
  } cases[] = {
      {"Type=ltTCP\nIP=10.0.0.1\nPort=$1000\n", LinkKindChoice::RS232, "COM9", 0, 2},
      {"Type=lt485\nCOM=4\n", LinkKindChoice::CanBus, "COM9", 0, 2},
      {"Type=lt232\nCOM=4\nSpeed=115200\n", LinkKindChoice::RS232, "COM4", 3, 2},
      {"Type=ltCANbus\nCOM=5\nSpeed=777\n", LinkKindChoice::CanBus, "COM5", 0, 0},
      {"Type=ltGSM\n", LinkKindChoice::CanBus, "COM9", 0, 2},
      {"", LinkKindChoice::CanBus, "COM9", 0, 2},
  };
  // The form is preset to COM9, baud 0 and CAN speed 2 so that anything StartUp leaves untouched
  // shows through.
  for (auto& c : cases) {
    ReleaseSharedLibrary();
    WriteSettings(std::string("[Link]\n") + c.link);
    auto ps = Make();
    ProgramSettingsForm form;
    form.port = "COM9";
    form.baudIndex = 0;
    form.canSpeedIndex = 2;
    ps->StartUp(form);
    // lt232 gives RS232 with the port taken from COM and 115200 mapped to baud index 3. ltCANbus
    // gives CanBus with its port, and the unknown speed 777 gives index 0. ltTCP gives RS232 but
    // changes no port or speed. lt485, ltGSM and an empty section give CanBus, and the form is
    // left alone.
    EXPECT_EQ(form.linkKind, c.kind) << c.link;
    EXPECT_EQ(form.port, c.port) << c.link;
    EXPECT_EQ(form.baudIndex, c.baud) << c.link;
    EXPECT_EQ(form.canSpeedIndex, c.can) << c.link;
  }
  // A damaged link section is reported, not fatal.
  ReleaseSharedLibrary();
  // An ltTCP link without IP is damaged; StartUp reports it in one box and carries on.
  WriteSettings("[Link]\nType=ltTCP\nPort=5\n");
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], "Конфигурация разрушенна (отсутствует IP-адрес)");
}

TEST_F(ProgramSettingsTest, SettingsFileIsReplacedNotRewritten) {
  WriteSettings("; comment kept\r\n[Parametrs]\r\nAllowUserEdit=1\r\nOther=x\r\n[Mine]\r\nk=v\r\n");
  // A second name for the old file: a file rewritten in place would change under it.
  std::string old;
  ASSERT_TRUE(ReadFileBytes(SettingsPath(), old));
  // The hard link keeps the old file's data reachable: writing in place would change old.ini too,
  // while renaming a new file into place leaves it intact.
  ASSERT_EQ(::link(SettingsPath().c_str(), (tmp_ + "/old.ini").c_str()), 0);
  auto ps = Make();
  ProgramSettingsForm form;
  ps->StartUp(form);
  EXPECT_TRUE(ps->AllowUserEdit());
  ASSERT_TRUE(ps->StoreProgramSettings(ps->SettingsFile(), form));
  std::string kept;
  ASSERT_TRUE(ReadFileBytes(tmp_ + "/old.ini", kept));
  // Unknown sections and keys, the leading comment and the CRLF line ends all survive the write.
  EXPECT_EQ(kept, old);  // new files were renamed into place
  IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("Mine", "k", ""), "v");
  EXPECT_EQ(ini.ReadString("Parametrs", "Other", ""), "x");
  EXPECT_EQ(ini.ReadString("Parametrs", "AllowUserEdit", ""), "1");
  EXPECT_EQ(ini.Bytes().rfind("; comment kept\r\n", 0), 0u);
  // No temporary files are left beside it.
  int files = 0;
  // old.ini lies outside the Tesmar folder, so exactly one regular file there means no temporary
  // file was left behind.
  for (auto& e : fs::directory_iterator(tmp_ + "/appdata/Tesmar")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace ctl

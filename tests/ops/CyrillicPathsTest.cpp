// Files and folders with Cyrillic names, as in a Russian user's profile: every operation of
// the table must find, write and list the very names it was given. On Windows this is what
// the 8-bit calls get wrong (the ANSI code page mangles or refuses the letters); on Linux
// the names are plain bytes and must stay so.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library/LibraryFiles.h"
#include "ops/ConfigurationState.h"
#include "ops/PrmFile.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ctl {
namespace {

namespace fs = std::filesystem;

// The user and documents folder names form two nested Cyrillic levels under each run's folder, and
// the final checks walk down through them. kConfig is the configuration name that most cases
// write, overwrite, rename onto and read back.
const std::string kUser = "Иван";
const std::string kDocs = "Документы";
const std::string kConfig = "конфигурация.tsk";

class CyrillicPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("CTL_TEST_TMP");
    // An unset or empty CTL_TEST_TMP falls back to /tmp; the "cyrillic" folder beneath it is
    // shared by all runs, only the run folder is not.
    std::string root = std::string(base && *base ? base : "/tmp") + "/cyrillic";
    ASSERT_TRUE(ForceDirectories(root));
    // A folder of its own per run: the tests may run side by side.
    std::string tmpl = root + "/runXXXXXX";
    // The template is passed by reference and top_ is taken from it afterwards, so the created
    // folder's real name comes back in tmpl.
    ASSERT_TRUE(MakeTempFolderUtf8(tmpl));
    top_ = tmpl;
    // Both Cyrillic levels are created by one ForceDirectories call.
    dir_ = top_ + "/" + kUser + "/" + kDocs;
    ASSERT_TRUE(ForceDirectories(dir_)) << dir_;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing when removal fails; the UTF-8 string is
    // turned into a native path first.
    fs::remove_all(PathFromUtf8(top_), ec);
  }
  std::string In(const std::string& name) const { return dir_ + "/" + name; }
  // The names the file system really holds in a folder, as UTF-8.
  static std::set<std::string> Listed(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    // A listing error ends the loop quietly and leaves a partial set. Each file name is converted
    // back to UTF-8 so that it compares equal to the source literals.
    for (fs::directory_iterator it(PathFromUtf8(dir), ec), end; !ec && it != end;
         it.increment(ec))
      names.insert(PathToUtf8(it->path().filename()));
    return names;
  }
  static std::string Read(const std::string& path) {
    std::string bytes, error;
    // A failed read is only a non-fatal expectation; the bytes gathered so far, possibly none, are
    // still returned.
    EXPECT_TRUE(ReadFileBytes(path, bytes, &error)) << error;
    return bytes;
  }
  // A small library: what a directory library and a zip library are made of.
  void MakeLibrary(const std::string& root) {
    // Each file's content names its own path, so a stream read later can be matched to the file it
    // came from. version.txt lies outside the three folders; the folder case expects a count of 3.
    for (const char* f : {"ALG/0001.alg", "MOD/06C5.mod", "TASK/06C5.tsk"}) {
      std::string p = root + "/" + f;
      ASSERT_TRUE(ForceDirectories(ExtractFileDir(p)));
      ASSERT_TRUE(WriteFileAtomic(p, std::string("содержимое ") + f));
    }
    ASSERT_TRUE(WriteFileAtomic(root + "/version.txt", "RE-D9 v1.2\r\n"));
  }
  void MakeZip(const std::string& path) {
    int code = 0;
    // ZIP_TRUNCATE empties an archive already at the path, so a rerun starts from nothing.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(za, nullptr) << "zip_open " << code;
    for (const char* d : {"ALG", "MOD", "TASK"}) zip_dir_add(za, d, ZIP_FL_ENC_UTF_8);
    static const std::string kFiles[][2] = {{"ALG/0001.alg", "содержимое ALG/0001.alg"},
                                            {"MOD/06C5.mod", "содержимое MOD/06C5.mod"},
                                            {"TASK/06C5.tsk", "содержимое TASK/06C5.tsk"},
                                            {"version.txt", "RE-D9 v1.2\r\n"}};
    for (auto& f : kFiles) {
      // With a free flag of 0 the source neither copies nor frees the text; libzip reads it at
      // zip_close, which is why kFiles is static and outlives this loop.
      zip_source_t* s = zip_source_buffer(za, f[1].data(), f[1].size(), 0);
      ASSERT_GE(zip_file_add(za, f[0].c_str(), s, ZIP_FL_ENC_UTF_8), 0);
    }
    // On failure the handle stays open, so zip_strerror can still describe the error.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
  }

  std::string top_, dir_;
};

// The cases run in order on one folder and depend on each other: the second overwrites the first's
// file, the status case measures that text, the rename replaces it again, and the remove case
// deletes the journal that the fopen case made.
TEST_F(CyrillicPathsTest, EveryFileOperationKeepsTheName) {
  const std::string config = In(kConfig);
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> present;  // names that must then be in the folder
    std::vector<std::string> absent;   // and names that must not
  } cases[] = {
      {"atomic write, then read",
       [&] {
         ASSERT_TRUE(WriteFileAtomic(config, "первая"));
         EXPECT_EQ(Read(config), "первая");
       },
       {kConfig}, {}},
      {"atomic write over an existing file",
       [&] {
         std::string error;
         ASSERT_TRUE(WriteFileAtomic(config, "вторая", &error)) << error;
         EXPECT_EQ(Read(config), "вторая");
       },
       {kConfig}, {}},
      {"status of a file, a folder and a missing name",
       [&] {
         // The size is counted in UTF-8 bytes: "вторая" has six Cyrillic letters of two bytes
         // each, 12 in all.
         PathStatus s = StatUtf8(config);
         EXPECT_TRUE(s.exists && s.regular && !s.directory);
         EXPECT_EQ(s.size, std::string("вторая").size());
         EXPECT_TRUE(StatUtf8(dir_).directory);
         EXPECT_TRUE(DirectoryExists(dir_));
         EXPECT_TRUE(FileExists(config));
         PathStatus missing = StatUtf8(In("нет такого.tsk"));
         EXPECT_FALSE(missing.exists);
         EXPECT_EQ(missing.error, ENOENT);
       },
       {kConfig}, {}},
      {"open and fopen",
       [&] {
         // "ab" appends, but the journal is new here, so it holds exactly the one line.
         std::FILE* f = FopenUtf8(In("журнал.txt"), "ab");
         ASSERT_NE(f, nullptr);
         std::fputs("строка\r\n", f);
         std::fclose(f);
         EXPECT_EQ(Read(In("журнал.txt")), "строка\r\n");
         int fd = OpenFileUtf8(config, O_RDONLY);
         ASSERT_GE(fd, 0);
         ::close(fd);
         EXPECT_LT(OpenFileUtf8(In("нет такого.tsk"), O_RDONLY), 0);
       },
       {"журнал.txt"}, {}},
      {"rename over an existing file",
       [&] {
         ASSERT_TRUE(WriteFileAtomic(In("новая.tsk"), "третья"));
         // The target already exists; afterwards the source name must be gone, which the absent
         // list checks.
         ASSERT_TRUE(RenameOver(In("новая.tsk"), config));
         EXPECT_EQ(Read(config), "третья");
       },
       {kConfig}, {"новая.tsk"}},
      {"remove a file",
       [&] {
         EXPECT_TRUE(RemoveFileUtf8(In("журнал.txt")));
         // The second call finds no file and must report false.
         EXPECT_FALSE(RemoveFileUtf8(In("журнал.txt")));
       },
       {kConfig}, {"журнал.txt"}},
      {"INI file written and read back",
       [&] {
         IniFile ini(In("настройки.ini"));
         EXPECT_EQ(ini.LoadError(), "");
         // The section and key are Cyrillic as well, so the names inside the file must round-trip,
         // not just the file name.
         ini.WriteString("Связь", "Порт", "COM7");
         std::string error;
         ASSERT_TRUE(ini.UpdateFile(&error)) << error;
         IniFile again(In("настройки.ini"));
         EXPECT_EQ(again.LoadError(), "");
         EXPECT_EQ(again.ReadString("Связь", "Порт", ""), "COM7");
       },
       {"настройки.ini"}, {}},
      {"settings values file written and read back beside the configuration",
       [&] {
         const std::string prm = SettingsValuesPath(config);
         // Only the extension changes; the Cyrillic stem and folder stay as they were.
         EXPECT_EQ(prm, In("конфигурация.prm"));
         std::vector<WriteEntry> entries(1);
         entries[0].parameter = 0x0001;
         entries[0].valueType = 0xC1;
         entries[0].first = entries[0].last = 0;
         std::vector<WriteValue> values(1);
         values[0].bytes = {5, 0, 0, 0};
         values[0].valid = true;
         std::string error;
         ASSERT_TRUE(WritePrmFile(prm, entries, values, PrmWriteOptions{}, &error)) << error;
         std::vector<WriteEntry> readEntries;
         std::vector<WriteValue> readValues;
         ASSERT_TRUE(ReadPrmFile(prm, readEntries, readValues, nullptr, &error)) << error;
         ASSERT_FALSE(readValues.empty());
         bool found = false;
         // An entry's first field indexes the values list; if the parameter appears more than
         // once, the last match decides.
         for (auto& e : readEntries)
           if (e.parameter == 0x0001) found = readValues[e.first].bytes[0] == 5;
         EXPECT_TRUE(found);
       },
       {"конфигурация.prm"}, {}},
      {"library in a folder",
       [&] {
         MakeLibrary(In("Библиотека"));
         LibraryFiles lib;
         std::string msg;
         ASSERT_TRUE(lib.Open(kLibraryDir, In("Библиотека"), msg)) << msg;
         EXPECT_EQ(lib.FileCount(), 3);
         EXPECT_EQ(lib.GetVersion(), "RE-D9 v1.2\r\n");
         ASSERT_TRUE(lib.LoadAll());
         MemoryStream* s = lib.GetStream("MOD/06C5.mod");
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->Data(), "содержимое MOD/06C5.mod");
       },
       {"Библиотека"}, {}},
      {"library in a zip archive",
       [&] {
         MakeZip(In("Библиотека.zip"));
         LibraryFiles lib;
         std::string msg;
         ASSERT_TRUE(lib.Open(kLibraryZip, In("Библиотека.zip"), msg)) << msg;
         EXPECT_EQ(lib.FileCount(), 3);
         ASSERT_TRUE(lib.LoadAll());
         MemoryStream* s = lib.GetStream("TASK/06C5.tsk");
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->Data(), "содержимое TASK/06C5.tsk");
       },
       {"Библиотека.zip"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An ASSERT inside a lambda returns only from that lambda, so the listing checks below still
    // run for a case that failed.
    c.run();
    const std::set<std::string> names = Listed(dir_);
    for (auto& n : c.present) EXPECT_TRUE(names.count(n)) << n;
    for (auto& n : c.absent) EXPECT_FALSE(names.count(n)) << n;
    // Nothing under a mangled name, and no temporary file left behind.
    for (auto& n : names) {
      EXPECT_EQ(n.find('?'), std::string::npos) << n;
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
  }
  // The folders on the way are listed under their own names too.
  EXPECT_TRUE(Listed(top_).count(kUser));
  EXPECT_TRUE(Listed(top_ + "/" + kUser).count(kDocs));
}

}  // namespace
}  // namespace ctl

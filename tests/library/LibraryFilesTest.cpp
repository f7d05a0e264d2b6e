#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "library/LibraryFiles.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

TEST(LibraryFileNames, LibraryFileTest) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"ALG\\0001.alg", true},
      {"ALG/0001.alg", true},
      {"alg/00a1.alg", true},
      {"Lib\\ALG\\x\\0001.alg", true},
      {"/home/u/VE-Z9/ALG/FFFF.alg", true},
      {"ALG\\old\\0001.alg", true},
      {"MOD/06C5.mod", true},
      {"TASK/06C5.tsk", true},
      {"ALG\\0001.ALG", false},
      {"ALG\\001.alg", false},
      {"ALG\\00G1.alg", false},
      {"ALG\\00012.alg", false},
      {"MOD\\0001.alg", false},
      {"TASK/06C5.mod", false},
      {"0001.alg", false},
      {"XALG/0001.alg", false},
      {"ALGX/0001.alg", false},
      {"ALG/0001.alg.bak", false},
      {"MOD/06C5.tsk", false},
      {"TSK/06C5.tsk", false},
  };
  for (auto& c : cases) EXPECT_EQ(IsLibraryFilePath(c.path), c.want) << c.path;

  EXPECT_EQ(LibraryFiles::WithExtension("0012", kLibAlg), "0012.alg");
  EXPECT_EQ(LibraryFiles::WithExtension("TASK\\06C5", kLibTsk), "TASK\\06C5.tsk");
  EXPECT_EQ(LibraryFiles::WithExtension("0012.xyz", kLibMod), "0012.xyz");
  EXPECT_EQ(LibraryFileNamePart("a\\b/c.txt"), "c.txt");
}

// A temporary folder with a library built from a list of files, and the archive tools.
class LibraryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctl_lib_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    lib_.SetMessageHook([this](const std::string& t) { messages_.push_back(t); });
  }
  void TearDown() override {
    // Give back any permissions a test took away, so the folder can go.
    for (auto& p :
         fs::recursive_directory_iterator(tmp_, fs::directory_options::skip_permission_denied))
      ::chmod(p.path().c_str(), p.is_directory() ? 0755 : 0644);
    for (auto& p : locked_) ::chmod(p.c_str(), 0755);
    fs::remove_all(tmp_);
  }

  std::string Put(const std::string& rel, const std::string& bytes) {
    std::string p = tmp_ + "/" + rel;
    EXPECT_TRUE(ForceDirectories(ExtractFileDir(p)));
    EXPECT_TRUE(WriteFileAtomic(p, bytes));
    return p;
  }
  // The usual library under base: five library files and some that are not.
  void MakeLibrary(const std::string& base) {
    for (const char* f :
         {"ALG/0001.alg", "ALG/0012.alg", "ALG/old/0002.alg", "MOD/06C5.mod", "TASK/06C5.tsk",
          "ALG/001.alg", "ALG/00G1.alg", "MOD/0001.alg", "readme.txt", "0003.alg"})
      Put(base + "/" + f, std::string("content of ") + f);
    Put(base + "/version.txt", "RE-D9 v1.2\r\n");
  }
  static int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
  // An archive of the items under dir, in exactly this order: "ALG/" is a folder entry,
  // "ALG/0001.alg" a file, "ALG" a folder with everything under it (its own folder entries
  // only with folderEntries), as an archiver makes them. Built in process, so that it works
  // the same without a shell and its tools.
  std::string Zip(const std::string& dir, const std::string& items,
                  const std::string& name = "lib.zip", bool folderEntries = true) {
    std::string out = tmp_ + "/" + name;
    fs::remove(out);
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr) << err;
    if (!z) return out;
    auto addFile = [&](const std::string& rel) {
      zip_source_t* src = zip_source_file(z, (dir + "/" + rel).c_str(), 0, -1);
      EXPECT_NE(src, nullptr) << rel;
      if (src && zip_file_add(z, rel.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
        ADD_FAILURE() << rel << ": " << zip_strerror(z);
        zip_source_free(src);
      }
    };
    auto addFolder = [&](const std::string& rel) {
      EXPECT_GE(zip_dir_add(z, rel.c_str(), ZIP_FL_ENC_UTF_8), 0) << rel << ": " << zip_strerror(z);
    };
    size_t p = 0;
    while (p < items.size()) {
      size_t e = items.find(' ', p);
      if (e == std::string::npos) e = items.size();
      std::string item = items.substr(p, e - p);
      p = e + 1;
      if (item.empty()) continue;
      if (item.back() == '/') {
        addFolder(item.substr(0, item.size() - 1));
      } else if (fs::is_directory(dir + "/" + item)) {
        if (folderEntries) addFolder(item);
        std::vector<fs::path> under;
        for (auto& f : fs::recursive_directory_iterator(dir + "/" + item)) under.push_back(f.path());
        std::sort(under.begin(), under.end());
        for (auto& f : under) {
          std::string rel = fs::relative(f, dir).generic_string();
          if (fs::is_directory(f)) {
            if (folderEntries) addFolder(rel);
          } else {
            addFile(rel);
          }
        }
      } else {
        addFile(item);
      }
    }
    EXPECT_EQ(zip_close(z), 0) << zip_strerror(z);
    return out;
  }
  static std::string Bytes(MemoryStream* s) { return s ? s->Data() : std::string("<none>"); }
  static std::vector<std::string> Names(const LibraryFiles& l) {
    std::vector<std::string> n;
    for (auto& e : l.Cache()) n.push_back(e.first);
    std::sort(n.begin(), n.end());
    return n;
  }

  std::string tmp_;
  LibraryFiles lib_;
  std::vector<std::string> messages_;
  std::vector<std::string> locked_;
};

const std::vector<std::string> kLibFiles = {"ALG/0001.alg", "ALG/0012.alg", "ALG/old/0002.alg",
                                            "MOD/06C5.mod", "TASK/06C5.tsk"};
const std::string kZipItems =
    "ALG/ MOD/ TASK/ ALG/old/ ALG/0001.alg ALG/0012.alg ALG/old/0002.alg MOD/06C5.mod "
    "TASK/06C5.tsk ALG/001.alg MOD/0001.alg version.txt readme.txt";

TEST_F(LibraryFilesTest, DirectoryTwoLevelsAboveTheRoot) {
  MakeLibrary("Lib/Q/VE-Z9");
  Put("Lib/A/other.txt", "x");
  std::string msg = "old";
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/Lib", msg));
  EXPECT_EQ(msg, "");
  EXPECT_EQ(lib_.Path(), tmp_ + "/Lib/Q/VE-Z9");
  EXPECT_EQ(lib_.GivenPath(), tmp_ + "/Lib");
  EXPECT_EQ(lib_.Kind(), kLibraryDir);
  EXPECT_EQ(lib_.FileCount(), 5);
  EXPECT_EQ(lib_.GetVersion(), "RE-D9 v1.2\r\n");
  EXPECT_EQ(lib_.CachedCount(), 0);

  ASSERT_TRUE(lib_.LoadAll());
  EXPECT_EQ(Names(lib_), kLibFiles);
  // Any separator and letter case in the request; the directory part is ignored.
  MemoryStream* s = lib_.GetStream("alg/0001.ALG");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Data(), "content of ALG/0001.alg");
  s->Skip(5);
  EXPECT_EQ(lib_.GetStreamIfOpen("X:\\whatever\\0001.alg")->Position(), 0u);
  EXPECT_EQ(lib_.ResolveName("TASK\\06c5.TSK"), "TASK/06C5.tsk");
  EXPECT_EQ(lib_.ResolveName("nothing.tsk"), "nothing.tsk");
  // Non-library files are not listed but can be read by name.
  EXPECT_EQ(Bytes(lib_.GetStream("README.TXT")), "content of readme.txt");
  EXPECT_EQ(lib_.CachedCount(), 6);
  EXPECT_EQ(lib_.GetStream("ffff.alg"), nullptr);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(LibraryFilesTest, OpenFailuresAndMessages) {
  MakeLibrary("good");
  Put("empty.zip", "");
  Put("text.zip", "this is no archive");
  Put("noroot/ALG/0001.alg", "x");
  Put("noroot/MOD/0001.mod", "x");
  struct Case {
    int kind;
    std::string path;
    const char* message;
  } cases[] = {
      {kLibraryZip, tmp_ + "/missing.zip", kMsgZipNotFound},
      {kLibraryZip, tmp_ + "/missing", kMsgZipNotFound},
      {kLibraryZip, tmp_ + "/empty.zip", kMsgZipDamaged},
      {kLibraryZip, tmp_ + "/empty", kMsgZipDamaged},  // ".zip" appended
      {kLibraryZip, tmp_ + "/text.zip", ""},
      {kLibraryZip, tmp_ + "/good", kMsgZipNotFound},  // a folder is not an archive
      {kLibraryDir, tmp_ + "/nowhere", kMsgDirNotFound},
      {kLibraryDir, tmp_ + "/empty.zip", kMsgDirNotFound},
      {kLibraryDir, tmp_ + "/noroot", ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/good"));
    std::string msg = "x";
    EXPECT_FALSE(lib_.Open(c.kind, c.path, msg)) << c.path;
    EXPECT_EQ(msg, c.message) << c.path;
    EXPECT_FALSE(lib_.Valid());
    EXPECT_EQ(lib_.Kind(), c.kind);
    EXPECT_EQ(lib_.GetVersion(), "");
  }
  // A kind other than 0 or 1 changes nothing.
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/good"));
  EXPECT_FALSE(lib_.Open(2, tmp_ + "/good"));
  EXPECT_TRUE(lib_.Valid());
  EXPECT_EQ(lib_.Path(), tmp_ + "/good");
  // The cache survives an Open and goes with the next load.
  ASSERT_TRUE(lib_.LoadAll());
  EXPECT_FALSE(lib_.Open(kLibraryDir, tmp_ + "/nowhere"));
  EXPECT_EQ(lib_.CachedCount(), 5);
  EXPECT_FALSE(lib_.LoadAll());
  EXPECT_EQ(lib_.GetStreamIfOpen("0001.alg"), nullptr);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(LibraryFilesTest, ZipWithAndWithoutFolderEntries) {
  MakeLibrary("src");
  std::string zipPath = Zip(tmp_ + "/src", kZipItems);
  std::string msg;
  ASSERT_TRUE(lib_.Open(kLibraryZip, zipPath, msg)) << msg;
  EXPECT_EQ(lib_.Kind(), kLibraryZip);
  EXPECT_EQ(lib_.Path(), zipPath);
  EXPECT_EQ(lib_.FileCount(), 5);
  EXPECT_EQ(lib_.GetVersion(), "RE-D9 v1.2\r\n");
  ASSERT_TRUE(lib_.LoadAll());
  EXPECT_EQ(Names(lib_), kLibFiles);
  EXPECT_EQ(Bytes(lib_.GetStream("ALG\\OLD\\0002.ALG")), "content of ALG/old/0002.alg");
  EXPECT_EQ(Bytes(lib_.GetStream("readme.txt")), "content of readme.txt");
  EXPECT_EQ(lib_.GetStream("README.TXT"), lib_.GetStream("readme.txt"));  // cached now

  // The same files without folder entries: not a library.
  std::string flat = Zip(tmp_ + "/src", "ALG MOD TASK version.txt", "flat.zip", false);
  EXPECT_FALSE(lib_.Open(kLibraryZip, flat, msg));
  EXPECT_EQ(msg, "");
  EXPECT_TRUE(messages_.empty());

  // An archive of the folder itself, root one level down; opened by the name without
  // ".zip". On Linux the same once more as 7-Zip makes it.
  MakeLibrary("seven/VE-Z9");
  Zip(tmp_ + "/seven", "VE-Z9", "seven.zip");
  auto rootOneLevelDown = [&](const std::string& archive) {
    SCOPED_TRACE(archive);
    std::string m;
    ASSERT_TRUE(lib_.OpenPath(tmp_ + "/seven", m)) << m;
    EXPECT_EQ(lib_.Kind(), kLibraryZip);
    EXPECT_EQ(lib_.Path(), tmp_ + "/seven.zip");
    EXPECT_EQ(lib_.GivenPath(), tmp_ + "/seven.zip");
    EXPECT_EQ(lib_.FileCount(), 5);
    EXPECT_EQ(lib_.GetVersion(), "RE-D9 v1.2\r\n");
    ASSERT_TRUE(lib_.LoadAll());
    EXPECT_EQ(Bytes(lib_.GetStreamIfOpen("TASK/06C5.tsk")), "content of TASK/06C5.tsk");
    EXPECT_EQ(lib_.ResolveName("06c5.tsk"), "VE-Z9/TASK/06C5.tsk");
  };
  rootOneLevelDown("libzip");
#ifndef _WIN32
  fs::remove(tmp_ + "/seven.zip");
  ASSERT_EQ(Run("cd '" + tmp_ + "/seven' && 7z a -tzip '" + tmp_ + "/seven.zip' VE-Z9"), 0);
  rootOneLevelDown("7-Zip");
#endif
}

TEST_F(LibraryFilesTest, OpenPathChoosesTheKind) {
  MakeLibrary("lib");
  std::string z = Zip(tmp_ + "/lib", kZipItems, "lib.zip");
  struct Case {
    std::string path;
    int kind;
    bool valid;
  } cases[] = {
      {z, kLibraryZip, true},
#ifdef _WIN32
      {tmp_ + "/lib.ZIP", kLibraryZip, true},  // Windows file names ignore letter case
#else
      {tmp_ + "/lib.ZIP", kLibraryDir, false},  // no such file: taken as a folder
#endif
      {tmp_ + "/lib", kLibraryZip, true},       // lib.zip exists beside the folder
      {tmp_ + "/lib/", kLibraryDir, true},
      {tmp_ + "/lib/ALG", kLibraryDir, false},
  };
  for (auto& c : cases) {
    lib_.OpenPath(c.path);
    EXPECT_EQ(lib_.Kind(), c.kind) << c.path;
    EXPECT_EQ(lib_.Valid(), c.valid) << c.path;
  }
}

TEST_F(LibraryFilesTest, TwoVersionFiles) {
  // Breadth-first from the root for a folder: the shallower one wins over the one met
  // first alphabetically deeper down.
  MakeLibrary("d");
  Put("d/ALG/version.txt", "deeper");
  Put("d/A/B/VERSION.TXT", "deepest");
  fs::remove(tmp_ + "/d/version.txt");
  Put("d/A/Version.Txt", "level one");
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/d"));
  EXPECT_EQ(lib_.GetVersion(), "level one");

  // Archive order for a zip, the name compared exactly.
  Put("z/b/version.txt", "second");
  Put("z/a/VERSION.txt", "not this");
  Put("z/a/version.txt", "first");
  MakeLibrary("z");
  std::string zp = Zip(tmp_ + "/z", "a/VERSION.txt b/version.txt a/version.txt " + kZipItems);
  ASSERT_TRUE(lib_.Open(kLibraryZip, zp));
  EXPECT_EQ(lib_.GetVersion(), "second");
}

TEST_F(LibraryFilesTest, DamagedArchivesAreReportedNotFatal) {
  MakeLibrary("src");
  Put("src/ALG/0100.alg", std::string(20000, 'a') + "tail");
  std::string good = Zip(tmp_ + "/src", kZipItems + " ALG/0100.alg");
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(good, bytes));

  // Cut in half: the directory at the end is gone.
  std::string cut = tmp_ + "/cut.zip";
  ASSERT_TRUE(WriteFileAtomic(cut, bytes.substr(0, bytes.size() / 2)));
  std::string msg;
  EXPECT_FALSE(lib_.Open(kLibraryZip, cut, msg));
  EXPECT_EQ(msg, "");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("cut.zip"), std::string::npos) << messages_[0];
  EXPECT_EQ(lib_.LastArchiveError(), messages_[0]);

  // Compressed data overwritten: the archive opens, loading the file fails its check and
  // leaves the cache empty.
  std::string bad = bytes;
  size_t at = bad.find("ALG/0100.alg");
  ASSERT_GE(at, 30u);
  // The local header ends with the name and its extra field: the compressed data follows.
  auto u16 = [&](size_t i) { return size_t(uint8_t(bad[i])) | size_t(uint8_t(bad[i + 1])) << 8; };
  ASSERT_EQ(bad.compare(at - 30, 4, "PK\3\4"), 0);
  size_t data = at + u16(at - 4) + u16(at - 2);
  ASSERT_LT(data + 20, bad.size());
  for (size_t i = data; i < data + 20; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
  std::string broken = tmp_ + "/broken.zip";
  ASSERT_TRUE(WriteFileAtomic(broken, bad));
  messages_.clear();
  ASSERT_TRUE(lib_.Open(kLibraryZip, broken, msg)) << msg;
  EXPECT_EQ(lib_.FileCount(), 6);
  EXPECT_FALSE(lib_.LoadAll());
  EXPECT_EQ(lib_.CachedCount(), 0);
  ASSERT_FALSE(messages_.empty());
  EXPECT_NE(messages_.back().find("0100.alg"), std::string::npos) << messages_.back();
  EXPECT_EQ(lib_.GetStream("0100.alg"), nullptr);
  EXPECT_EQ(Bytes(lib_.GetStream("0001.alg")), "content of ALG/0001.alg");

  // The archive removed after opening: operations fail with a message.
  messages_.clear();
  ASSERT_TRUE(lib_.Open(kLibraryZip, good));
  fs::remove(good);
  EXPECT_FALSE(lib_.LoadAll());
  EXPECT_EQ(lib_.GetStream("0012.alg"), nullptr);
  EXPECT_FALSE(messages_.empty());
}

TEST_F(LibraryFilesTest, OversizedItemIsRefused) {
  MakeLibrary("src");
  {
    std::string big(kLibraryMaxItemSize + 1, '\0');
    Put("src/MOD/0BAD.mod", big);
  }
  std::string zp = Zip(tmp_ + "/src", kZipItems + " MOD/0BAD.mod");
  fs::remove(tmp_ + "/src/MOD/0BAD.mod");
  ASSERT_TRUE(lib_.Open(kLibraryZip, zp));
  EXPECT_EQ(lib_.GetStream("0BAD.mod"), nullptr);
  ASSERT_FALSE(messages_.empty());
  EXPECT_NE(messages_.back().find("слишком велик"), std::string::npos) << messages_.back();
  EXPECT_FALSE(lib_.LoadAll());
  EXPECT_EQ(lib_.CachedCount(), 0);
}

// Libraries from outside that must not take the program with them: each case builds a
// hostile library and says how opening and loading it must end.
TEST_F(LibraryFilesTest, HostileLibrariesAreBounded) {
  // A folder of library files far larger than a library, kept cheap with sparse files.
  auto hugeFolder = [this] {
    MakeLibrary("huge");
    for (const char* f : {"ALG/0101.alg", "ALG/0102.alg", "ALG/0103.alg", "ALG/0104.alg", "ALG/0105.alg"})
      fs::resize_file(Put("huge/" + std::string(f), ""), 60ull << 20);
    return std::pair{kLibraryDir, tmp_ + "/huge"};
  };
  // A zip bomb: 100 entries that each unpack to 60 MiB (3.9 GB in all), made by copying the
  // compressed bytes of one entry so that nothing large is ever compressed more than once.
  auto zipBomb = [this] {
    const std::string one = tmp_ + "/one.zip", bomb = tmp_ + "/bomb.zip";
    int err = 0;
    zip_t* z = zip_open(one.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::string zeros(60u << 20, '\0');
    zip_file_add(z, "x", zip_source_buffer(z, zeros.data(), zeros.size(), 0), 0);
    EXPECT_EQ(zip_close(z), 0);
    zip_t* from = zip_open(one.c_str(), ZIP_RDONLY, &err);
    z = zip_open(bomb.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const char* d : {"ALG", "MOD", "TASK"}) zip_dir_add(z, d, 0);
    for (int i = 0; i < 100; ++i) {
      const char* folder = i % 3 == 0 ? "ALG" : i % 3 == 1 ? "MOD" : "TASK";
      const char* ext = i % 3 == 0 ? "alg" : i % 3 == 1 ? "mod" : "tsk";
      char name[32];
      std::snprintf(name, sizeof name, "%s/%04X.%s", folder, i, ext);
      zip_file_add(z, name, zip_source_zip(z, from, 0, ZIP_FL_COMPRESSED, 0, -1), 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    zip_discard(from);
    return std::pair{kLibraryZip, bomb};
  };
  // A link to / in an otherwise empty folder: the walk once listed the whole file system.
  auto linkToRootOnly = [this] {
    fs::create_directories(tmp_ + "/walk");
    fs::create_directory_symlink("/", tmp_ + "/walk/up");
    return std::pair{kLibraryDir, tmp_ + "/walk"};
  };
  // A good library whose folders hold links out of it: to a folder (and through it a file
  // that passes the library-file test) and to single files.
  auto linksOut = [this] {
    MakeLibrary("links");
    Put("outside/ALG/0777.alg", "not the library's");
    Put("outside/secret.txt", "secret");
    fs::create_directory_symlink(tmp_ + "/outside", tmp_ + "/links/ALG/out");
    fs::create_directory_symlink("/", tmp_ + "/links/MOD/root");
    fs::create_symlink(tmp_ + "/outside/ALG/0777.alg", tmp_ + "/links/ALG/0778.alg");
    fs::create_symlink(tmp_ + "/outside/secret.txt", tmp_ + "/links/TASK/secret.txt");
    // A link that stays inside the library is followed as before.
    fs::create_symlink("0001.alg", tmp_ + "/links/ALG/0100.alg");
    return std::pair{kLibraryDir, tmp_ + "/links"};
  };
  struct Case {
    const char* what;
    std::function<std::pair<int32_t, std::string>()> make;
    bool opens;
    const char* message;  // part of the message reported, or nullptr
  } cases[] = {
      {"folder of sparse 60 MiB files", hugeFolder, false, "слишком велика"},
      {"zip bomb of 100 x 60 MiB", zipBomb, false, "слишком велика"},
#ifndef _WIN32  // symbolic links need an administrator on Windows
      {"only a link to /", linkToRootOnly, false, nullptr},
      {"links out of the library", linksOut, true, nullptr},
#endif
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    auto [kind, path] = c.make();
    EXPECT_EQ(lib_.Open(kind, path), c.opens);
    if (c.message) {
      ASSERT_FALSE(messages_.empty());
      EXPECT_NE(messages_.back().find(c.message), std::string::npos) << messages_.back();
      EXPECT_FALSE(lib_.LoadAll());
      EXPECT_EQ(lib_.CachedCount(), 0);
    }
  }
#ifdef _WIN32
  (void)linkToRootOnly;
  (void)linksOut;
#else
  // What the library with links hands out: its own files and the link inside it only.
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/links"));
  ASSERT_TRUE(lib_.LoadAll());
  std::vector<std::string> want = kLibFiles;
  want.push_back("ALG/0100.alg");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(lib_), want);
  EXPECT_EQ(Bytes(lib_.GetStream("0100.alg")), "content of ALG/0001.alg");
  for (const char* name : {"0777.alg", "0778.alg", "secret.txt", "passwd", "hostname"})
    EXPECT_EQ(lib_.GetStream(name), nullptr) << name;
  EXPECT_FALSE(lib_.LoadFiles({"../outside/secret.txt"}));
#endif
}

TEST_F(LibraryFilesTest, Windows1251ItemNames) {
  // A Windows archiver stores names in the Windows-1251 code page without the UTF-8 flag;
  // make such an item by patching an ASCII name of the same length.
  MakeLibrary("src");
  Put("src/doc/abcd.txt", "notes");
  std::string zp = Zip(tmp_ + "/src", kZipItems + " doc/abcd.txt");
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(zp, bytes));
  std::string cyr = Utf8ToCp1251("доки");
  ASSERT_EQ(cyr.size(), 4u);
  int patched = 0;
  for (size_t at = bytes.find("doc/abcd.txt"); at != std::string::npos;
       at = bytes.find("doc/abcd.txt", at + 1), ++patched)
    bytes.replace(at + 4, 4, cyr);
  ASSERT_EQ(patched, 2);  // local header and central directory
  ASSERT_TRUE(WriteFileAtomic(zp, bytes));
  ASSERT_TRUE(lib_.Open(kLibraryZip, zp));
  EXPECT_EQ(Bytes(lib_.GetStream("доки.txt")), "notes");
  EXPECT_EQ(lib_.ResolveName("ДОКИ.TXT"), "doc/доки.txt");
}

TEST_F(LibraryFilesTest, UnreadableFilesAndFolders) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes: Windows has no mode that makes a file unreadable";
#endif
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  MakeLibrary("lib");
  Put("lib/TASK/0105.tsk", "locked");
  ::chmod((tmp_ + "/lib/TASK/0105.tsk").c_str(), 0);
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/lib"));
  EXPECT_EQ(lib_.FileCount(), 6);
  EXPECT_FALSE(lib_.LoadAll());  // one file could not be read: the load fails whole
  EXPECT_EQ(lib_.CachedCount(), 0);
  EXPECT_EQ(Bytes(lib_.GetStream("0001.alg")), "content of ALG/0001.alg");
  EXPECT_EQ(lib_.GetStream("0105.tsk"), nullptr);

  // A folder without permission on the way to the root is passed by.
  MakeLibrary("top/z/VE-Z9");
  Put("top/a/secret/x.txt", "x");
  std::string locked = tmp_ + "/top/a";
  ::chmod(locked.c_str(), 0);
  locked_.push_back(locked);
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/top"));
  EXPECT_EQ(lib_.Path(), tmp_ + "/top/z/VE-Z9");

  // An unreadable archive: an input/output error without a text of ours.
  MakeLibrary("zsrc");
  std::string zp = Zip(tmp_ + "/zsrc", kZipItems);
  ::chmod(zp.c_str(), 0);
  std::string msg = "x";
  EXPECT_FALSE(lib_.Open(kLibraryZip, zp, msg));
  EXPECT_EQ(msg, "");
}

TEST_F(LibraryFilesTest, LoadFilesListByKindAndMissingAlgorithms) {
  MakeLibrary("lib");
  ASSERT_TRUE(lib_.Open(kLibraryDir, tmp_ + "/lib"));
  // Names are resolved to their library paths by exact file name.
  ASSERT_TRUE(lib_.LoadFiles({"0002.alg", "06C5.mod"}));
  EXPECT_EQ(Names(lib_), (std::vector<std::string>{"ALG/old/0002.alg", "MOD/06C5.mod"}));
  EXPECT_FALSE(lib_.LoadFiles({"0002.alg", "7777.alg"}));
  EXPECT_EQ(lib_.CachedCount(), 0);

  // ListByKind loads the whole library first when the cache is incomplete.
  auto algs = lib_.ListByKind(kLibAlg);
  ASSERT_TRUE(algs);
  std::sort(algs->begin(), algs->end());
  EXPECT_EQ(*algs, (std::vector<std::string>{"ALG/0001.alg", "ALG/0012.alg", "ALG/old/0002.alg"}));
  EXPECT_EQ(lib_.CachedCount(), lib_.FileCount());
  EXPECT_EQ(lib_.ListByKind(kLibTsk)->size(), 1u);

  std::vector<std::string> missing = {"previous"};
  lib_.MissingAlgorithms({"0001.ALG", "0003.ALG", "0002.ALG", "0012.alg"}, missing);
  EXPECT_EQ(missing, (std::vector<std::string>{"previous", "0003.ALG", "0012.alg"}));

  // The same through the zip kind.
  std::string zp = Zip(tmp_ + "/lib", kZipItems);
  ASSERT_TRUE(lib_.Open(kLibraryZip, zp));
  ASSERT_TRUE(lib_.LoadFiles({"0002.alg", "TASK\\06C5.tsk"}));
  EXPECT_EQ(Names(lib_), (std::vector<std::string>{"ALG/old/0002.alg", "TASK/06C5.tsk"}));
  EXPECT_EQ(lib_.ListByKind(kLibMod)->size(), 1u);

  // An invalid library lists nothing.
  EXPECT_FALSE(lib_.Open(kLibraryDir, tmp_ + "/none"));
  EXPECT_FALSE(lib_.ListByKind(kLibAlg));
}

TEST_F(LibraryFilesTest, LocateFromAndMayWrite) {
  MakeLibrary("work/VE-Z9");
  std::string task = tmp_ + "/work/VE-Z9/TASK/06C5.tsk";
  lib_.LocateFrom(task);
  ASSERT_TRUE(lib_.Valid());
  EXPECT_EQ(lib_.Path(), tmp_ + "/work/VE-Z9");
  EXPECT_TRUE(lib_.MayWrite(task));  // a valid directory library may be written
  EXPECT_TRUE(lib_.MayWrite(tmp_ + "/user/06C5.tsk"));

  std::string zp = Zip(tmp_ + "/work/VE-Z9", kZipItems, "VE-Z9.zip");
  LibraryFiles z;
  z.LocateFrom(zp + "/TASK/06C5.tsk");
  ASSERT_TRUE(z.Valid());
  EXPECT_EQ(z.Kind(), kLibraryZip);
  EXPECT_EQ(z.Path(), zp);
  EXPECT_FALSE(z.MayWrite(zp + "/TASK/06C5.tsk"));
  EXPECT_FALSE(z.MayWrite(zp + "\\TASK\\0105"));
  EXPECT_TRUE(z.MayWrite(tmp_ + "/user/06C5.tsk"));
  EXPECT_TRUE(z.MayWrite(zp + "/TASK/notes.txt"));
  EXPECT_TRUE(z.IsLibraryFileName("TASK/06C5.tsk"));
  EXPECT_TRUE(z.IsLibraryFileName("06C5"));
  EXPECT_FALSE(z.IsLibraryFileName("/elsewhere/06C5.tsk"));
  EXPECT_FALSE(z.IsLibraryFileName("TASK/6C5.tsk"));

  // A name that is no library file name is not followed; six levels are too many.
  LibraryFiles n;
  n.LocateFrom(tmp_ + "/work/VE-Z9/TASK/notes.txt");
  EXPECT_FALSE(n.Valid());
  n.LocateFrom(tmp_ + "/work/VE-Z9/a/b/c/d/e/0105.tsk");
  EXPECT_FALSE(n.Valid());
  n.LocateFrom(tmp_ + "/work/VE-Z9/a/b/c/d/0105.tsk");
  EXPECT_TRUE(n.Valid());
  // Not valid: nothing that names the library's path may be written.
  EXPECT_FALSE(n.Open(kLibraryDir, tmp_ + "/gone"));
  EXPECT_FALSE(n.MayWrite(tmp_ + "/gone/TASK/0105.tsk"));
  EXPECT_TRUE(n.MayWrite(tmp_ + "/user/0105.tsk"));
}

TEST_F(LibraryFilesTest, ExternalFilesAndSharedInstance) {
  Put("ext/a.bin", std::string("\0\1\2", 3));
  auto s = LibraryFiles::ReadExternalFile(tmp_ + "/ext/a.bin");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Size(), 3u);
  EXPECT_EQ(LibraryFiles::ReadExternalFile(tmp_ + "/ext/none.bin"), nullptr);
  EXPECT_EQ(LibraryFiles::ReadExternalFile(tmp_ + "/ext"), nullptr);

  ReleaseSharedLibrary();
  EXPECT_EQ(SharedLibraryIfExists(), nullptr);
  LibraryFiles& a = SharedLibrary();
  EXPECT_EQ(&a, &SharedLibrary());
  EXPECT_EQ(SharedLibraryIfExists(), &a);
  EXPECT_EQ(a.Kind(), kLibraryDir);
  EXPECT_FALSE(a.Valid());
  ReleaseSharedLibrary();
  EXPECT_EQ(SharedLibraryIfExists(), nullptr);
}

}  // namespace
}  // namespace ctl

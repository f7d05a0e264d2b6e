// ctllib as a careless or hostile user runs it: outputs that are its own sources, output
// folders that hold other things, a compile cut off half way, files from outside that are
// not files or far too large, damaged files and libraries with links out of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "CtllibFixture.h"
#include "platform/Files.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

class CtllibSafety : public test::CtllibTest {
 protected:
  void SetUp() override {
    test::CtllibTest::SetUp();
    if (IsSkipped()) return;
    fs::copy(std::string(CTL_SOURCE_DIR) + "/data/library", dir_ + "/src", fs::copy_options::recursive);
    fs::copy_file(std::string(CTL_SOURCE_DIR) + "/data/samples/06C9-user.tsk.txt", dir_ + "/x.tsk.txt");
  }
  std::string Read(const std::string& rel) {
    std::string bytes;
    ReadFileBytes(dir_ + "/" + rel, bytes);
    return bytes;
  }
  std::string Log() { return Read("out.txt"); }
  void Write(const std::string& rel, const std::string& bytes) {
    ASSERT_TRUE(ForceDirectories(ExtractFileDir(dir_ + "/" + rel)));
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + rel, bytes));
  }
  // Every file below a folder with its bytes.
  std::map<std::string, std::string> Tree(const std::string& rel) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(dir_ + "/" + rel)) {
      if (!e.is_regular_file()) continue;
      std::string bytes;
      ReadFileBytes(e.path().string(), bytes);
      files[fs::relative(e.path(), dir_ + "/" + rel).string()] = bytes;
    }
    return files;
  }
  // Names in the test folder beginning with a dot: temporary files and folders left over.
  std::vector<std::string> Hidden() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
    return out;
  }
};

// Outputs that would destroy a source or something beside the library: refused, with
// nothing changed.
TEST_F(CtllibSafety, CompileNeverWritesOverItsSourcesOrForeignFiles) {
  struct Case {
    const char* what;
    std::function<std::string()> args;  // prepares the folder, gives the arguments
    const char* message;
  } cases[] = {
      {"one file onto itself", [] { return "compile x.tsk.txt x.tsk.txt"; }, "сам исходный файл"},
      {"one file onto a hard link of itself",
       [this] {
         fs::create_hard_link(dir_ + "/x.tsk.txt", dir_ + "/hard.tsk");
         return "compile x.tsk.txt hard.tsk";
       },
       "сам исходный файл"},
      {"one file onto a link to itself",
       [this] {
         fs::create_symlink("x.tsk.txt", dir_ + "/soft.tsk");
         return "compile x.tsk.txt soft.tsk";
       },
       "сам исходный файл"},
      {"a library onto its own source folder", [] { return "compile src src"; },
       "содержит исходный текст"},
      {"a library onto a folder above its source", [] { return "compile src ."; },
       "содержит исходный текст"},
      {"a library onto a folder with other files",
       [this] {
         Write("other/ALG/notes.txt", "mine");
         Write("other/photo.jpg", "mine too");
         return "compile src other";
       },
       "которого compile не пишет"},
      {"the archive onto a source file", [] { return "compile src out --zip src/version.txt"; },
       "архив - это исходный файл"},
      {"the archive into the folder that is replaced",
       [this] {
         EXPECT_EQ(Run("compile src out"), 0);
         return "compile src out --zip out/lib.zip";
       },
       "не может лежать в папке вывода"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string args = c.args();
    auto before = Tree(".");
    EXPECT_EQ(Run(args), 1);
    const std::string log = Log();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    auto after = Tree(".");
    before.erase("out.txt");
    after.erase("out.txt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(Hidden(), std::vector<std::string>());
  }
}

// The output folder is swapped in whole: a compile killed half way (here by the file-size
// limit, while it writes the last file) leaves the old library exactly as it was, and the
// next compile leaves exactly the new one, without files of the old.
TEST_F(CtllibSafety, CompileKilledHalfWayLeavesTheOldLibrary) {
  ASSERT_EQ(Run("compile src lib --zip lib.zip"), 0);
  Write("lib.zip.tmp", "someone else's");
  const auto old = Tree("lib");
  const std::string oldZip = Read("lib.zip");
  // The new library: one algorithm fewer, and a version text larger than the limit; the
  // version text is written last.
  fs::remove(dir_ + "/src/ALG/0010.alg.txt");
  Write("src/version.txt", std::string(300000, 'v'));
  const int rc = std::system(("ulimit -f 200; exec '" + tool_ + "' compile '" + dir_ + "/src' '" +
                              dir_ + "/lib' >'" + dir_ + "/out.txt' 2>&1")
                                 .c_str());
  ASSERT_TRUE(WIFSIGNALED(rc) || (WIFEXITED(rc) && WEXITSTATUS(rc) != 0)) << rc;
  EXPECT_EQ(Tree("lib"), old);

  ASSERT_EQ(Run("compile src lib --zip lib.zip"), 0) << Log();
  const auto now = Tree("lib");
  EXPECT_EQ(now.count("ALG/0010.alg"), 0u);
  EXPECT_EQ(now.size() + 1, old.size());
  EXPECT_EQ(now.at("version.txt").size(), 300000u);
  EXPECT_NE(Read("lib.zip"), oldZip);
  EXPECT_EQ(Read("lib.zip.tmp"), "someone else's");
}

// Files from outside given to dump and image, and damaged task files: refused or shown with
// a non-zero exit status, never a hang or an exit 0.
TEST_F(CtllibSafety, DumpAndImageOfHostileAndDamagedFiles) {
  ASSERT_EQ(Run("compile src lib"), 0);
  ASSERT_EQ(Run("compile x.tsk.txt x.tsk"), 0);
  const std::string good = Read("x.tsk");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.tsk").c_str(), 0600), 0);
  Write("big.tsk", "");
  fs::resize_file(dir_ + "/big.tsk", 100ull << 20);
  Write("short.tsk", good.substr(0, good.size() - 100));
  Write("long.tsk", good + "leftover");
  // A library that has no description of the file's module: the text values cannot be told
  // from plain records, and the split leaves bytes over.
  Write("other-src/ALG/0001.alg.txt", "[algorithm]\nnumber = 1\n");
  ASSERT_EQ(Run("compile other-src other"), 0) << Log();

  struct Case {
    std::string args;
    int code;
    const char* message;
  } cases[] = {
      {"dump fifo.tsk", 1, "это канал, а не обычный файл"},
      {"image fifo.tsk --lib lib", 1, "это канал, а не обычный файл"},
      {"dump big.tsk", 1, "файл слишком велик (больше 16 МиБ)"},
      {"image big.tsk --lib lib", 1, "файл слишком велик (больше 16 МиБ)"},
      {"dump short.tsk --lib lib", 1, "файл обрывается внутри записи"},
      {"image short.tsk --lib lib", 1, "Нарушена структура файла"},
      {"dump long.tsk --lib lib", 1, "лишние байты в конце файла: 8"},
      {"image long.tsk --lib lib", 1, "лишние байты в конце файла: 8"},
      {"dump x.tsk --lib other", 1, "лишние байты в конце файла"},
      {"dump x.tsk --lib nowhere", 1, "no device library at 'nowhere'"},
      {"dump x.tsk --lib lib", 0, "[task]"},
      {"image x.tsk --lib lib", 0, "Проверка: очередь помещается в модуль"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
  }
}

// A library folder with links out of it: cat hands out only the library's own files.
TEST_F(CtllibSafety, CatDoesNotFollowLinksOutOfTheLibrary) {
  ASSERT_EQ(Run("compile src lib"), 0);
  Write("outside/secret.txt", "secret");
  fs::create_directory_symlink("/", dir_ + "/lib/ALG/root");
  fs::create_directory_symlink(dir_ + "/outside", dir_ + "/lib/MOD/out");
  fs::create_symlink(dir_ + "/outside/secret.txt", dir_ + "/lib/TASK/secret.txt");
  for (const char* name : {"passwd", "hostname", "secret.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run("cat lib " + std::string(name)), 1);
    EXPECT_EQ(Log().find("secret\n"), std::string::npos);
    EXPECT_NE(Log().find("не найден в библиотеке"), std::string::npos) << Log();
  }
  EXPECT_EQ(Run("info lib"), 0) << Log();
  EXPECT_EQ(Log().find("ALG/root"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("MOD/out"), std::string::npos) << Log();
}

}  // namespace
}  // namespace ctl

#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace ctl {
namespace {

namespace fs = std::filesystem;

class ReadFileBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/filesXXXXXX";
    fs::create_directories(fs::path(tmpl).parent_path());
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A sparse file of the given size: big-file cases cost no disk and no time.
  std::string Sparse(const std::string& name, uint64_t size) {
    std::string p = dir_ + "/" + name;
    EXPECT_TRUE(WriteFileAtomic(p, ""));
    fs::resize_file(p, size);
    return p;
  }
  std::string dir_;
};

// Whatever a user (or a script) names as a file: only regular files under the cap are
// read, everything else is refused at once with a message that says why.
TEST_F(ReadFileBytesTest, HostileFilesAreRefusedWithAReason) {
  struct Case {
    const char* what;
    std::function<std::string()> path;
    uint64_t cap;
    bool ok;
    const char* message;  // part of the message, for the refused ones
  } cases[] = {
      {"endless device", [] { return std::string("/dev/zero"); }, kMaxFileSize, false,
       "это устройство, а не обычный файл"},
      {"pipe without a writer (would block forever)",
       [this] {
         std::string p = dir_ + "/fifo.tsk";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       kMaxTaskFileSize, false, "это канал, а не обычный файл"},
      {"folder", [this] { return dir_; }, kMaxFileSize, false, "Не удалось прочитать файл"},
      {"missing", [this] { return dir_ + "/none.ini"; }, kMaxFileSize, false,
       "Не удалось открыть файл"},
      {"sparse file over the default cap", [this] { return Sparse("huge.bin", kMaxFileSize + 1); },
       kMaxFileSize, false, "файл слишком велик (больше 64 МиБ)"},
      {"task file over its cap", [this] { return Sparse("big.tsk", kMaxTaskFileSize + 1); },
       kMaxTaskFileSize, false, "файл слишком велик (больше 16 МиБ)"},
      {"INI file over its cap", [this] { return Sparse("big.ini", 100ull << 20); },
       kMaxSettingsFileSize, false, "файл слишком велик (больше 4 МиБ)"},
      {"file exactly at the cap", [this] { return Sparse("ten.bin", 10); }, 10, true, nullptr},
      {"one byte over a small cap", [this] { return Sparse("eleven.bin", 11); }, 10, false,
       "больше 10 байт"},
      // Files that state size 0 are read to their end, still under the cap.
      {"file of the proc file system", [] { return std::string("/proc/self/status"); },
       kMaxFileSize, true, nullptr},
      {"same, over a small cap", [] { return std::string("/proc/self/status"); }, 16, false,
       "файл слишком велик"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.path();
    std::string bytes = "left over", error;
    EXPECT_EQ(ReadFileBytes(path, bytes, &error, c.cap), c.ok) << error;
    if (c.ok) {
      EXPECT_FALSE(bytes.empty());
      EXPECT_LE(bytes.size(), c.cap);
    } else {
      EXPECT_TRUE(bytes.empty());
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      EXPECT_NE(error.find(path), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace ctl

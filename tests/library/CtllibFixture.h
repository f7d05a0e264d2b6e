// The built ctllib run as a user runs it, in a fresh folder; the tests are skipped when the
// tool is not built.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Files.h"

namespace ctl::test {

class CtllibTest : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = std::string(CTL_BIN_DIR) + "/ctllib";
    if (!FileExists(tool_)) GTEST_SKIP() << "ctllib not built";
    const char* base = std::getenv("CTL_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ctllibXXXXXX";
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Output and errors go to dir_/out.txt.
  int Run(const std::string& args) {
    // Run in the test folder: relative paths in args are inside it.
    const int rc = std::system(
        ("cd '" + dir_ + "' && '" + tool_ + "' " + args + " >'" + dir_ + "/out.txt' 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string tool_, dir_;
};

}  // namespace ctl::test

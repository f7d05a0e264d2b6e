/*
 * Tests ProtectText and UnprotectText against a per-user key file whose location follows the
 * CTL_APPDATA variable. The fixture makes a fresh temporary root with one subfolder per user, and
 * UseUser repoints the variable, so a later call in the same test sees another user's key. The
 * cases cover round trips, the characters of the protected form, the key file's mode and size,
 * failure on altered or foreign text, and refusal of a key file with the wrong mode or size, which
 * is left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/DataProtection.h"
#include "platform/Files.h"

namespace ctl {
namespace {

// Points the per-user folder into a fresh temporary folder for each test.
class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills the six X's in place with a unique suffix and returns null on failure.
    char tmpl[] = "/tmp/ctl_dp_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Each test starts as the same user; the first ProtectText call creates that user's key.
    UseUser("alice");
  }
  void TearDown() override {
    ::unsetenv("CTL_APPDATA");
    std::filesystem::remove_all(root_);
  }
  // Only the variable changes; earlier users' folders and keys stay, so switching back finds the
  // old key again.
  void UseUser(const std::string& name) {
    std::string dir = root_ + "/" + name;
    std::filesystem::create_directories(dir);
    ::setenv("CTL_APPDATA", dir.c_str(), 1);
  }
  std::string root_;
};

TEST_F(DataProtectionTest, RoundTripMakesKeyFileWithOwnerOnlyMode) {
  std::string err;
  // The third text keeps bytes after its NUL: the first three letters are 6 UTF-8 bytes, the NUL
  // is byte 6, and 3 bytes follow.
  for (std::string plain : {std::string("1234"), std::string(), std::string("пин\0код", 10)}) {
    std::string prot = ProtectText(plain, &err);
    ASSERT_FALSE(prot.empty()) << err;
    EXPECT_TRUE(IsProtectedForm(prot));
    // For the empty text, find("") would match at 0, so a byte that must not appear is searched
    // instead.
    EXPECT_EQ(prot.find(plain.empty() ? "\x01" : plain), std::string::npos);
    // Only INI-safe characters.
    for (char c : prot)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("+/=:", c)) << prot;
    std::string back;
    ASSERT_TRUE(UnprotectText(prot, back, &err)) << err;
    EXPECT_EQ(back, plain);
  }
  struct stat st {};
  // ProtectText created the key file during the loop, so it exists here.
  ASSERT_EQ(::stat(DataProtectionKeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // The same text protects differently each time (fresh nonce).
  EXPECT_NE(ProtectText("1234"), ProtectText("1234"));
}

TEST_F(DataProtectionTest, TamperedOrForeignTextFails) {
  std::string prot = ProtectText("4321");
  ASSERT_FALSE(prot.empty());
  std::string out, err;
  // Each altered character breaks the seal (or the base64).
  for (size_t i = 3; i < prot.size(); i += 5) {
    std::string bad = prot;
    // Writing 'A', or 'B' where the character is already 'A', makes sure the text really changes.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(UnprotectText(bad, out, &err)) << i;
    // A failed open must leave out empty, not a partial plaintext.
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(UnprotectText(prot.substr(0, 10), out, &err));
  EXPECT_FALSE(UnprotectText("P1:", out, &err));
  EXPECT_FALSE(UnprotectText("0A1B2C3D", out, &err));
  EXPECT_FALSE(err.empty());

  // Another user (another key) cannot open it, and opening never makes a key.
  UseUser("bob");
  EXPECT_FALSE(UnprotectText(prot, out, &err));
  // Only ProtectText creates a key; UnprotectText must not.
  EXPECT_FALSE(FileExists(DataProtectionKeyPath()));
  ASSERT_FALSE(ProtectText("x").empty());  // bob's own key now
  EXPECT_FALSE(UnprotectText(prot, out, &err));
  UseUser("alice");
  EXPECT_TRUE(UnprotectText(prot, out, &err)) << err;
  EXPECT_EQ(out, "4321");
}

TEST_F(DataProtectionTest, RefusesKeyFileWithWrongModeOrSize) {
  ASSERT_FALSE(ProtectText("1").empty());
  std::string key = DataProtectionKeyPath();
  std::string err;
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  EXPECT_TRUE(ProtectText("1", &err).empty());
  EXPECT_NE(err.find("0644"), std::string::npos) << err;
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_FALSE(ProtectText("1", &err).empty());
  // A short key file is refused, not replaced.
  ASSERT_EQ(::truncate(key.c_str(), 16), 0);
  err.clear();
  EXPECT_TRUE(ProtectText("1", &err).empty());
  EXPECT_FALSE(err.empty());
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 16);
}

}  // namespace
}  // namespace ctl

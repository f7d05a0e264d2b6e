/*
 * Encrypts and decrypts short texts with libsodium secretbox under a per-user key file.
 * ProtectText and UnprotectText both start the library, then get the key through GetKey, which
 * reads the file with ReadKey and, only when encrypting and the file is missing, makes it with
 * CreateKey. The key stays in a Key object that zeroes its bytes when it leaves scope, and the
 * protected text carries a random nonce in front of the ciphertext, so each call gives a different
 * text for the same input.
 */
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/Files.h"
#include "platform/Folders.h"

namespace ctl {
namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;

// The key in memory, wiped when it goes.
struct Key {
  unsigned char bytes[kKeySize];
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

void SetErr(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

std::string SysText(int e) {
  return std::strerror(e);
}

bool SodiumReady(std::string* err) {
  if (sodium_init() < 0) {
    SetErr(err, "Не удалось инициализировать библиотеку шифрования");
    return false;
  }
  return true;
}

// Reads and checks an existing key file. 1 = read, 0 = missing, -1 = refused (err set).
int ReadKey(const std::string& path, Key& key, std::string* err) {
  // Not blocking: a pipe put in its place is refused below instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // A symbolic link at path makes the open fail because of O_NOFOLLOW, and every error but ENOENT
  // is a refusal (-1), not a missing key.
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    SetErr(err, "Не удалось открыть файл ключа защиты \"" + path + "\": " + SysText(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetErr(err, "Файл ключа защиты \"" + path + "\" не является обычным файлом");
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    SetErr(err, "Файл ключа защиты \"" + path + "\" принадлежит другому пользователю");
    return -1;
  }
  // Any group or other permission bit refuses the file: mode 0644 gives 044 here and the text
  // shows "0644".
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    SetErr(err, "Файл ключа защиты \"" + path + "\" доступен другим пользователям (права " + mode +
                    ", нужны 0600)");
    return -1;
  }
  // Only a file of exactly kKeySize bytes is taken, so a truncated or padded key is never used.
  if (st.st_size != static_cast<off_t>(kKeySize)) {
    ::close(fd);
    SetErr(err, "Файл ключа защиты \"" + path + "\" повреждён (размер " +
                    std::to_string(st.st_size) + " байт вместо " + std::to_string(kKeySize) + ")");
    return -1;
  }
  size_t got = 0;
  // read may return fewer bytes than asked; the loop goes on until all are in, retries on EINTR
  // and stops on end of file or error, which the count check below turns into a refusal.
  while (got < kKeySize) {
    ssize_t n = ::read(fd, key.bytes + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize) {
    SetErr(err, "Не удалось прочитать файл ключа защиты \"" + path + "\"");
    return -1;
  }
  return 1;
}

// Makes a new key file. The key is written completely to a private temporary file first
// and then linked into place, so another process never sees a half-written key; when two
// make one at once, the first link wins and both use it.
bool CreateKey(const std::string& path, Key& key, std::string* err) {
  std::string dir = ExtractFileDir(path);
  if (!ForceDirectories(dir)) {
    SetErr(err, "Невозможно создать каталог \"" + dir + "\"");
    return false;
  }
  std::random_device rd;
  std::string tmp = dir + "/.protect.key.tmp" + std::to_string(rd() % 1000000);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetErr(err, "Не удалось создать файл ключа защиты \"" + path + "\": " + SysText(errno));
    return false;
  }
  ::fchmod(fd, 0600);  // whatever the umask
  Key fresh;
  randombytes_buf(fresh.bytes, kKeySize);
  size_t done = 0;
  bool ok = true;
  while (done < kKeySize) {
    ssize_t n = ::write(fd, fresh.bytes + done, kKeySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync makes the key reach the disk before the name is linked to it; errno is saved next
  // because close may change it.
  if (ok && ::fsync(fd) != 0) ok = false;
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    SetErr(err, "Не удалось записать файл ключа защиты \"" + path + "\": " + SysText(e));
    return false;
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  e = errno;
  ::unlink(tmp.c_str());
  // EEXIST means a key file already exists at path, from another process or earlier; it is kept
  // and read below instead of replaced.
  if (rc != 0 && e != EEXIST) {
    SetErr(err, "Не удалось создать файл ключа защиты \"" + path + "\": " + SysText(e));
    return false;
  }
  // Read back what is in place (ours, or the one another process linked first).
  return ReadKey(path, key, err) == 1;
}

bool GetKey(Key& key, bool create, std::string* err) {
  std::string path = DataProtectionKeyPath();
  int r = ReadKey(path, key, err);
  if (r == 1) return true;
  // A refused file (-1) is never replaced by a new key; only a missing one (0) goes on to
  // creation.
  if (r < 0) return false;
  if (!create) {
    SetErr(err, "Нет ключа защиты этого пользователя (\"" + path + "\")");
    return false;
  }
  return CreateKey(path, key, err);
}

}  // namespace

std::string DataProtectionKeyPath() {
  return AppDataDir() + "Tesmar/protect.key";
}

bool IsProtectedForm(std::string_view text) {
  return text.substr(0, std::strlen(kProtectedPrefix)) == kProtectedPrefix;
}

std::string ProtectText(std::string_view plain, std::string* err) {
  if (!SodiumReady(err)) return {};
  Key key;
  if (!GetKey(key, true, err)) return {};
  // The box holds the nonce followed by the MAC and ciphertext; with 4 bytes of plain text that is
  // 24 + 16 + 4 = 44 bytes.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.bytes);
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(box.data()),
                    box.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, so the string is cut at it: 44 bytes give 60
  // base64 characters.
  b64.resize(std::strlen(b64.c_str()));
  return kProtectedPrefix + b64;
}

bool UnprotectText(std::string_view prot, std::string& plain, std::string* err) {
  plain.clear();
  if (!IsProtectedForm(prot)) {
    SetErr(err, "Текст не в защищённой форме");
    return false;
  }
  std::string_view b64 = prot.substr(std::strlen(kProtectedPrefix));
  std::string box(b64.size(), '\0');
  size_t len = 0;
  // The decoded length must cover at least a nonce and a MAC, so ctLen - MACBYTES below cannot
  // wrap.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), b64.data(),
                        b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    SetErr(err, "Защищённый текст повреждён");
    return false;
  }
  if (!SodiumReady(err)) return false;
  Key key;
  // Decryption asks for no new key: a fresh one could never open text protected under a lost key,
  // so a missing file is an error.
  if (!GetKey(key, false, err)) return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  size_t ctLen = len - crypto_secretbox_NONCEBYTES;
  std::string out(ctLen - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, ctLen, nonce,
                                 key.bytes) != 0) {
    // On a failed check the output buffer is zeroed before the error returns, and plain stays
    // empty.
    sodium_memzero(out.data(), out.size());
    SetErr(err, "Защищённый текст повреждён или сохранён другим пользователем");
    return false;
  }
  plain = std::move(out);
  return true;
}

}  // namespace ctl

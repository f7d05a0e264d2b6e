// An in-memory byte stream with a position, as the library hands out files and as the
// binary readers consume them. Reads never go past the end: a short read returns false and
// leaves the position at the end, so parsers of outside files stay inside their buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ctl {

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  const std::string& Data() const { return data_; }
  std::string& Data() { return data_; }
  size_t Size() const { return data_.size(); }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  void Seek(size_t pos) { pos_ = pos > data_.size() ? data_.size() : pos; }

  // Reads n bytes into out; false (and position at the end) when fewer remain.
  bool Read(void* out, size_t n) {
    if (n > Remaining()) {
      pos_ = data_.size();
      return false;
    }
    if (n) std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (n > Remaining()) {
      pos_ = data_.size();
      return false;
    }
    pos_ += n;
    return true;
  }
  bool ReadBytes(size_t n, std::string& out) {
    if (n > Remaining()) {
      pos_ = data_.size();
      return false;
    }
    out.assign(data_, pos_, n);
    pos_ += n;
    return true;
  }
  // Little-endian integers.
  template <typename T>
  bool ReadLE(T& v) {
    uint8_t b[sizeof(T)];
    if (!Read(b, sizeof b)) return false;
    uint64_t u = 0;
    for (size_t i = sizeof(T); i-- > 0;) u = (u << 8) | b[i];
    v = static_cast<T>(u);
    return true;
  }

  // Writing appends at the position (overwriting what lies there).
  void Write(const void* p, size_t n) {
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    if (n) std::memcpy(data_.data() + pos_, p, n);
    pos_ += n;
  }
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  template <typename T>
  void WriteLE(T v) {
    uint8_t b[sizeof(T)];
    auto u = static_cast<uint64_t>(v);
    for (size_t i = 0; i < sizeof(T); ++i, u >>= 8) b[i] = static_cast<uint8_t>(u);
    Write(b, sizeof b);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace ctl

// A scriptable byte port for tests: bytes arrive in chosen chunks at chosen times on a
// FakeClock, written bytes are kept for inspection, modem lines and break are recorded,
// and writes, reads or the whole device can be made to fail. Reads advance the fake clock
// as a real port would wait (up to the read time-out, or until the next chunk arrives).
//
// FakeLine is the device (owned by the test); FakePort is an open handle on it, which is
// what a transport owns. Use FakeFactory() to hand out handles through a PortFactory.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comm/BytePort.h"
#include "platform/Clock.h"

namespace ctl {

class FakeLine {
 public:
  explicit FakeLine(FakeClock& clock) : clock(clock) {}

  FakeClock& clock;

  // --- script ---
  // Bytes that arrive delayMs after now (or after the previous chunk with AfterLast).
  void Feed(std::span<const std::uint8_t> bytes, int delayMs = 0);
  void Feed(std::initializer_list<std::uint8_t> bytes, int delayMs = 0) {
    Feed(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), delayMs);
  }
  // Called after every successful write with the bytes written (e.g. a scripted
  // controller that feeds its answer).
  std::function<void(FakeLine&, std::span<const std::uint8_t>)> onWrite;
  // The line returns every written byte (an echoing modem channel).
  bool echo = false;
  // Modem status as the device reports it; statusFn, when set, is asked instead.
  std::uint32_t modemStatus = 0;
  std::function<std::uint32_t(FakeLine&)> statusFn;
  // Failures.
  bool refuseOpen = false;        // the factory hands out nothing (port busy)
  bool noModemLines = false;      // modem-line calls are refused (like a pty)
  int failWrites = 0;             // the next n writes fail
  int shortWrites = 0;            // the next n writes write only half
  bool failReads = false;         // reads fail (I/O error)
  bool gone = false;              // the device has disappeared
  int disappearAfterWrites = -1;  // disappears once this many writes have been made

  // --- what happened ---
  std::vector<std::uint8_t> written;              // every byte written, in order
  std::vector<std::vector<std::uint8_t>> writes;  // each write call
  std::vector<std::string> events;                // "DTR1", "RTS0", "BRK1", "PURGE", ...
  bool dtr = false, rts = false, brk = false;
  LineSettings line;
  int readTimeoutMs = 0, writeTimeoutMs = 0;
  int opens = 0, closes = 0;
  bool isOpen = false;

  // Bytes that have arrived and not been read.
  int Arrived() const;

 private:
  friend class FakePort;
  struct Chunk {
    std::int64_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Chunk> incoming_;
};

class FakePort : public BytePort {
 public:
  FakePort(FakeLine& line, std::string name);
  ~FakePort() override;

  std::string Name() const override { return name_; }
  bool IsOpen() const override { return open_; }
  void Close() override;
  bool SetReadTimeout(int ms) override;
  bool SetWriteTimeout(int ms) override;
  int Write(std::span<const std::uint8_t> bytes) override;
  int Read(std::span<std::uint8_t> out) override;
  int Pending() override;
  bool Purge(bool input, bool output) override;
  bool GetLine(LineSettings& line) override;
  bool SetLine(const LineSettings& line) override;
  bool SetDtr(bool on) override;
  bool SetRts(bool on) override;
  bool SetBreak(bool on) override;
  bool GetModemStatus(std::uint32_t& status) override;
  PortError LastError() const override { return line_.gone ? PortError::Gone : error_; }

 private:
  bool Usable();
  bool Modem(const char* name, bool on, bool& state);

  FakeLine& line_;
  std::string name_;
  bool open_ = true;
  PortError error_ = PortError::None;
};

// A factory whose every member opens a handle on `line` (null when line.refuseOpen).
PortFactory FakeFactory(FakeLine& line);

}  // namespace ctl

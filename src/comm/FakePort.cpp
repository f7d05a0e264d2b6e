/*
 * Simulates a port for tests: FakeLine holds timed incoming chunks and records what handles do,
 * and each FakePort reads, writes and sets lines on it. Arrival times are compared with the
 * FakeClock, and Read moves that clock forward instead of sleeping, so a test takes no real time.
 * FakeFactory wraps handle creation in a PortFactory.
 */
#include "comm/FakePort.h"

#include <algorithm>

namespace ctl {

void FakeLine::Feed(std::span<const std::uint8_t> bytes, int delayMs) {
  // E.g. a chunk fed with delay 50, then one fed with delay 10, both arrive at now + 50.
  std::int64_t at = clock.NowMs() + std::max(delayMs, 0);
  // Chunks keep their order: one fed later never overtakes one fed earlier.
  if (!incoming_.empty()) at = std::max(at, incoming_.back().at);
  incoming_.push_back({at, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

int FakeLine::Arrived() const {
  // Only chunks whose time has come count; a partly read chunk counts only its rest, since Read
  // erases what it takes.
  int n = 0;
  for (const auto& c : incoming_)
    if (c.at <= clock.NowMs()) n += static_cast<int>(c.bytes.size());
  return n;
}

FakePort::FakePort(FakeLine& line, std::string name) : line_(line), name_(std::move(name)) {
  ++line_.opens;
  line_.isOpen = true;
}

FakePort::~FakePort() {
  Close();
}

void FakePort::Close() {
  // Guarded so that the destructor after an explicit Close adds no second close.
  if (!open_) return;
  open_ = false;
  ++line_.closes;
  line_.isOpen = false;
  line_.events.push_back("CLOSE");
}

bool FakePort::Usable() {
  if (!open_ || line_.gone) {
    // A vanished device reports Gone ahead of a closed handle.
    error_ = line_.gone ? PortError::Gone : PortError::Io;
    return false;
  }
  error_ = PortError::None;
  return true;
}

bool FakePort::SetReadTimeout(int ms) {
  if (!Usable()) return false;
  line_.readTimeoutMs = ms;
  return true;
}

bool FakePort::SetWriteTimeout(int ms) {
  if (!Usable()) return false;
  line_.writeTimeoutMs = ms;
  return true;
}

int FakePort::Write(std::span<const std::uint8_t> bytes) {
  if (!Usable()) return -1;
  // Scripted failures are used up one per write, failures before short writes.
  if (line_.failWrites > 0) {
    --line_.failWrites;
    error_ = PortError::Io;
    return -1;
  }
  std::size_t n = bytes.size();
  if (line_.shortWrites > 0) {
    --line_.shortWrites;
    n /= 2;
  }
  auto part = bytes.first(n);
  line_.written.insert(line_.written.end(), part.begin(), part.end());
  line_.writes.emplace_back(part.begin(), part.end());
  // The write that reaches the count still succeeds; echo and onWrite are skipped from then on.
  if (line_.disappearAfterWrites >= 0 &&
      static_cast<int>(line_.writes.size()) >= line_.disappearAfterWrites)
    line_.gone = true;
  if (line_.echo && !line_.gone) line_.Feed(part);
  if (line_.onWrite && !line_.gone) line_.onWrite(line_, part);
  return static_cast<int>(n);
}

int FakePort::Read(std::span<std::uint8_t> out) {
  if (!Usable()) return -1;
  if (line_.failReads) {
    error_ = PortError::Io;
    return -1;
  }
  // One deadline for the whole call, so several chunks together never wait more than one read
  // time-out.
  const std::int64_t deadline = line_.clock.NowMs() + std::max(line_.readTimeoutMs, 0);
  std::size_t done = 0;
  auto& in = line_.incoming_;
  while (done < out.size()) {
    // A vanished device fails the call even after some bytes were copied.
    if (line_.gone) {
      error_ = PortError::Gone;
      return -1;
    }
    if (!in.empty() && in.front().at <= line_.clock.NowMs()) {
      auto& c = in.front();
      std::size_t take = std::min(c.bytes.size(), out.size() - done);
      std::copy_n(c.bytes.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
      c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(take));
      done += take;
      if (c.bytes.empty()) in.pop_front();
      continue;
    }
    // Wait as a port would: for the next chunk, or until the time-out.
    std::int64_t next = in.empty() ? deadline + 1 : in.front().at;
    // E.g. a time-out of 50 at t=100 and a chunk due at 130: the clock jumps to 130 and the bytes
    // are read; with nothing more due, it jumps to 150 and Read returns the count.
    if (next > deadline) {
      if (line_.clock.NowMs() < deadline) line_.clock.Advance(deadline - line_.clock.NowMs());
      break;
    }
    line_.clock.Advance(next - line_.clock.NowMs());
  }
  return static_cast<int>(done);
}

int FakePort::Pending() {
  if (!Usable()) return -1;
  return line_.Arrived();
}

bool FakePort::Purge(bool input, bool output) {
  if (!Usable()) return false;
  // Only input that has arrived is dropped; chunks due later stay, and output purging is only
  // recorded.
  if (input) {
    auto& in = line_.incoming_;
    while (!in.empty() && in.front().at <= line_.clock.NowMs()) in.pop_front();
  }
  line_.events.push_back(std::string("PURGE") + (input ? "I" : "") + (output ? "O" : ""));
  return true;
}

bool FakePort::GetLine(LineSettings& line) {
  if (!Usable()) return false;
  line = line_.line;
  return true;
}

bool FakePort::SetLine(const LineSettings& line) {
  if (!Usable()) return false;
  line_.line = line;
  line_.events.push_back("LINE" + std::to_string(line.baud));
  return true;
}

bool FakePort::Modem(const char* name, bool on, bool& state) {
  if (!Usable()) return false;
  // A refusal leaves the recorded line state and events untouched.
  if (line_.noModemLines) {
    error_ = PortError::Refused;
    return false;
  }
  state = on;
  line_.events.push_back(std::string(name) + (on ? "1" : "0"));
  return true;
}

bool FakePort::SetDtr(bool on) {
  return Modem("DTR", on, line_.dtr);
}
bool FakePort::SetRts(bool on) {
  return Modem("RTS", on, line_.rts);
}
bool FakePort::SetBreak(bool on) {
  return Modem("BRK", on, line_.brk);
}

bool FakePort::GetModemStatus(std::uint32_t& status) {
  // Zeroed first so that a refused call reports no lines set.
  status = 0;
  if (!Usable()) return false;
  if (line_.noModemLines) {
    error_ = PortError::Refused;
    return false;
  }
  status = line_.statusFn ? line_.statusFn(line_) : line_.modemStatus;
  return true;
}

PortFactory FakeFactory(FakeLine& line) {
  FakeLine* l = &line;
  // Captures the line's address, so the line must outlive the factory and every handle it opens.
  auto open = [l](std::string name) -> std::unique_ptr<BytePort> {
    if (l->refuseOpen) return nullptr;
    return std::make_unique<FakePort>(*l, std::move(name));
  };
  // Each member names the handle from its arguments; the last member ignores its third argument.
  return PortFactory{
      [open](int com) { return open("COM" + std::to_string(com)); },
      [open](const std::string& host, int port) { return open(host + ":" + std::to_string(port)); },
      [open](const std::string& host, int port, int) {
        return open(host + ":" + std::to_string(port));
      }};
}

}  // namespace ctl

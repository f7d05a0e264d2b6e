// The far end of a pseudo-terminal that keeps the pace of a 115200 bit/s serial line, with a
// simulated controller behind it, for the benchmarks of transfers over a serial link.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/SimLine.h"

namespace ctl {

// The far end of a pseudo-terminal at line speed: a request is taken when its last byte
// would have arrived, an answer is written when its last byte would have been sent.
class PacedPty {
 public:
  static constexpr int kBaud = 115200;
  using Steady = std::chrono::steady_clock;

  explicit PacedPty(sim::SimBus& bus) : bus_(bus), line_(bus, sim::LineOptions{}, "pty") {}
  ~PacedPty() { Stop(); }

  bool Open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    const char* name = ptsname(master_);
    if (!name) return false;
    slave_ = name;
    return true;
  }
  const std::string& SlavePath() const { return slave_; }
  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  uint64_t WireBytes() const { return wireBytes_; }
  void ResetCount() { wireBytes_ = 0; }

 private:
  static int64_t ByteNs() { return 10LL * 1000000000LL / kBaud; }
  void Loop() {
    Steady::time_point wire = Steady::now();
    uint8_t buf[512];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      int r = poll(&p, 1, 5);
      if (r > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        wire = std::max(wire, Steady::now()) + std::chrono::nanoseconds(ByteNs() * n);
        wireBytes_ += static_cast<uint64_t>(n);
        std::this_thread::sleep_until(wire);
        line_.Receive(std::string_view(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
      }
      line_.Poll();
      for (auto& chunk : line_.TakeDue()) {
        wire = std::max(wire, Steady::now()) +
               std::chrono::nanoseconds(ByteNs() * static_cast<int64_t>(chunk.size()));
        wireBytes_ += chunk.size();
        std::this_thread::sleep_until(wire);
        size_t off = 0;
        while (off < chunk.size()) {
          ssize_t w = write(master_, chunk.data() + off, chunk.size() - off);
          if (w <= 0) break;
          off += static_cast<size_t>(w);
        }
      }
    }
  }

  sim::SimBus& bus_;
  sim::SimLine line_;
  int master_ = -1;
  std::string slave_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> wireBytes_{0};
};

}  // namespace ctl

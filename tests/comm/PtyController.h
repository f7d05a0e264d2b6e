// A controller model answering on the master end of a pseudo-terminal pair, from a thread
// of the test; the code under test opens the pty's device end as a serial port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "MiniController.h"

namespace ctl::test {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name) device_ = name;
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool Ok() const { return master_ >= 0 && !device_.empty(); }
  int Master() const { return master_; }
  const std::string& Device() const { return device_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string device_;
};

// Runs a ControllerModel on the master end. Set up the model before Start().
class PtyController {
 public:
  PtyController(int masterFd, std::uint8_t address, int variant = kCsSum)
      : model(address, variant), fd_(masterFd), variant_(variant) {}
  ~PtyController() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(model.requests.size());
  }
  Bytes Param(std::uint16_t p) {
    std::lock_guard<std::mutex> g(mutex_);
    return model.params[p];
  }

  ControllerModel model;
  std::atomic<bool> closeAfterFirst{false};  // the line disappears after one request
  std::atomic<bool> halfAnswer{false};       // answers stop halfway
  bool noiseFirst = true;                    // two noise bytes before every answer

 private:
  void Run() {
    Ft12Receiver rx(variant_);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[512];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      std::span<const std::uint8_t> in(buf, static_cast<std::size_t>(n));
      while (!in.empty()) {
        in = in.subspan(rx.Feed(in));
        if (!rx.Complete()) break;
        Bytes f = rx.Frame();
        rx.Reset();
        Request r;
        if (!model.Parse(f, r)) continue;
        std::optional<Bytes> a;
        {
          std::lock_guard<std::mutex> g(mutex_);
          a = model.AnswerTo(r);
        }
        if (closeAfterFirst) {
          ::close(fd_);
          return;
        }
        if (!a) continue;
        if (halfAnswer) a->resize(a->size() / 2);
        if (noiseFirst) {
          const std::uint8_t noise[] = {0x00, 0x55};
          (void)!::write(fd_, noise, sizeof noise);
        }
        // In two pieces, as a slow line delivers it.
        const std::size_t cut = std::min<std::size_t>(3, a->size());
        (void)!::write(fd_, a->data(), cut);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (a->size() > cut) (void)!::write(fd_, a->data() + cut, a->size() - cut);
      }
    }
  }

  int fd_;
  int variant_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ctl::test

// A byte port that carries the exchange engine's bytes to a simulated line in the same
// process, and the link of each carrier that reaches the line through it. Time is a fake clock shared by the engine and the simulator: a read that finds
// nothing due moves the clock to the next answer or by the read time-out, so lost answers
// cost no real waiting. A datagram port gives one answer chunk per read, as a UDP socket
// gives one datagram.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "comm/BytePort.h"
#include "comm/Link.h"
#include "platform/Clock.h"
#include "sim/SimLine.h"

namespace ctl::testing {

class SimBytePort : public BytePort {
 public:
  SimBytePort(sim::SimLine& line, FakeClock& clock, bool datagram = false)
      : line_(line), clock_(clock), datagram_(datagram) {}

  std::string Name() const override { return "sim"; }
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  bool SetReadTimeout(int ms) override {
    readMs_ = ms;
    return true;
  }
  bool SetWriteTimeout(int) override { return true; }
  int Write(std::span<const std::uint8_t> bytes) override {
    if (!open_) return -1;
    line_.Receive(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    written_ += bytes.size();
    return static_cast<int>(bytes.size());
  }
  int Read(std::span<std::uint8_t> out) override {
    if (!open_) return -1;
    Collect();
    if (buf_.empty()) {
      // Nothing due now: move on to the next answer or by the read time-out.
      int64_t due = line_.NextDueMs();
      int64_t now = clock_.NowMs();
      int64_t step = std::max<int64_t>(readMs_, 1);
      if (due >= 0 && due > now) step = std::min(step, due - now);
      clock_.Advance(step);
      Collect();
    }
    if (buf_.empty()) return 0;
    if (datagram_) {
      // One datagram; what does not fit is lost, as on a socket.
      std::string d = std::move(buf_.front());
      buf_.pop_front();
      size_t n = std::min(out.size(), d.size());
      std::memcpy(out.data(), d.data(), n);
      return static_cast<int>(n);
    }
    size_t n = 0;
    while (n < out.size() && !buf_.empty()) {
      std::string& c = buf_.front();
      size_t k = std::min(out.size() - n, c.size());
      std::memcpy(out.data() + n, c.data(), k);
      n += k;
      c.erase(0, k);
      if (c.empty()) buf_.pop_front();
    }
    return static_cast<int>(n);
  }
  int Pending() override {
    Collect();
    size_t n = 0;
    for (auto& c : buf_) n += c.size();
    return static_cast<int>(n);
  }
  bool Purge(bool input, bool) override {
    if (input) {
      Collect();
      buf_.clear();
    }
    return true;
  }
  bool GetLine(LineSettings& line) override {
    line = line_settings_;
    return true;
  }
  bool SetLine(const LineSettings& line) override {
    line_settings_ = line;
    return true;
  }
  bool SetDtr(bool) override { return false; }
  bool SetRts(bool) override { return false; }
  bool SetBreak(bool) override { return false; }
  bool GetModemStatus(std::uint32_t&) override { return false; }
  PortError LastError() const override { return PortError::None; }

  size_t BytesWritten() const { return written_; }

 private:
  void Collect() {
    line_.Poll();
    for (auto& chunk : line_.TakeDue()) buf_.push_back(std::move(chunk));
  }

  sim::SimLine& line_;
  FakeClock& clock_;
  bool open_ = true;
  bool datagram_;
  int readMs_ = 100;
  std::deque<std::string> buf_;
  size_t written_ = 0;
  LineSettings line_settings_;
};

// The carriers a test reaches the simulated line over, each through its own transport code.
enum class SimCarrier { Tcp, Udp, Serial };

// Makes the line of a carrier on the bus (datagrams for UDP) and returns a link whose
// transport gets a SimBytePort on that line from `ports`, whatever port or address the link
// names (COM1 at 115200 bit/s, or 127.0.0.1:4001): FT1.2, the given repeats, 1 s time-out,
// network number 1. `lastPort`, when given, follows the port opened last.
inline std::unique_ptr<TCustomLink> ConnectSimCarrier(SimCarrier carrier, sim::SimBus& bus,
                                                      FakeClock& clock, PortFactory& ports,
                                                      int repeats,
                                                      std::unique_ptr<sim::SimLine>& line,
                                                      SimBytePort** lastPort = nullptr) {
  const bool datagram = carrier == SimCarrier::Udp;
  line = std::make_unique<sim::SimLine>(bus, sim::LineOptions{}, "test", datagram);
  auto make = [l = line.get(), &clock, datagram, lastPort] {
    auto p = std::make_unique<SimBytePort>(*l, clock, datagram);
    if (lastPort) *lastPort = p.get();
    return std::unique_ptr<BytePort>(std::move(p));
  };
  std::unique_ptr<TCustomLink> link;
  if (carrier == SimCarrier::Serial) {
    auto rs = std::make_unique<TRS232Link>();
    rs->COM = 1;
    rs->Speed = 115200;
    rs->StopBits = sb10;
    link = std::move(rs);
    ports.openSerial = [make](int) { return make(); };
  } else {
    std::unique_ptr<TIPLink> ip;
    if (datagram)
      ip = std::make_unique<TUDPLink>();
    else
      ip = std::make_unique<TTCPLink>();
    ip->IP = "127.0.0.1";
    ip->Port = 4001;
    link = std::move(ip);
    ports.openStream = [make](const std::string&, int, int) { return make(); };
    ports.openDatagram = [make](const std::string&, int) { return make(); };
  }
  link->Protocol = epFT12;
  link->Repeats = repeats;
  link->Timeout = 1;
  link->NNum = 1;
  return link;
}

}  // namespace ctl::testing

// The real byte ports: serial ports through the per-user COM links.
#include <memory>

#include "comm/BytePort.h"
#include "platform/ComName.h"
#include "platform/SerialPort.h"

namespace ctl {

namespace {

// Adapts SerialPort to the BytePort interface. It keeps the time-outs in members and records the
// outcome of each call for LastError.
class SerialBytePort : public BytePort {
 public:
  explicit SerialBytePort(std::string name) : name_(std::move(name)) {}
  // Kept apart from the constructor so that OpenSerialDevice can report a failed open by returning
  // null.
  bool OpenPath(const std::string& path) { return port_.Open(path); }

  std::string Name() const override { return name_; }
  bool IsOpen() const override { return port_.IsOpen(); }
  void Close() override { port_.Close(); }
  bool SetReadTimeout(int ms) override {
    // A negative time-out is stored as 0. The value is passed unchanged to each Read.
    readMs_ = ms < 0 ? 0 : ms;
    return true;
  }
  bool SetWriteTimeout(int ms) override {
    // Kept per byte; Write multiplies it by the buffer length.
    writeMsPerByte_ = ms < 0 ? 0 : ms;
    return true;
  }
  int Write(std::span<const std::uint8_t> bytes) override {
    // A write time-out of 0 means no limit; 10 s covers a few hundred bytes at 1200 bit/s.
    int limit = writeMsPerByte_ > 0 ? writeMsPerByte_ * static_cast<int>(bytes.size()) : 10000;
    // e.g. 5 ms per byte and 20 bytes give a 100 ms limit; with a per-byte time-out set, an empty
    // buffer gets a limit of 0.
    return Result(port_.Write(bytes.data(), bytes.size(), limit));
  }
  int Read(std::span<std::uint8_t> out) override {
    return Result(port_.Read(out.data(), out.size(), readMs_));
  }
  int Pending() override { return Result(port_.Pending()); }
  bool Purge(bool input, bool output) override { return Ok(port_.Purge(input, output)); }
  bool GetLine(LineSettings& line) override {
    return Ok(port_.GetLine(line.baud, line.twoStopBits, line.ctsFlow, line.parityCheck));
  }
  bool SetLine(const LineSettings& line) override {
    return Ok(port_.SetLine(line.baud, line.twoStopBits, line.ctsFlow, line.parityCheck));
  }
  bool SetDtr(bool on) override { return Modem(port_.SetDtr(on)); }
  bool SetRts(bool on) override { return Modem(port_.SetRts(on)); }
  bool SetBreak(bool on) override { return Modem(port_.SetBreak(on)); }
  bool GetModemStatus(std::uint32_t& status) override {
    bool cts, dsr, ri, dcd;
    // status stays 0 when the lines cannot be read.
    status = 0;
    if (!Modem(port_.GetModemLines(cts, dsr, ri, dcd))) return false;
    const std::uint32_t none = 0;
    status = (cts ? kMsCts : none) | (dsr ? kMsDsr : none) | (ri ? kMsRing : none) |
             (dcd ? kMsRlsd : none);
    return true;
  }
  // A device that has vanished is reported as Gone, whatever the last call recorded.
  PortError LastError() const override { return port_.Gone() ? PortError::Gone : error_; }

 private:
  // A negative count is a failure; zero or more clears the error.
  int Result(int n) {
    error_ = n < 0 ? PortError::Io : PortError::None;
    return n;
  }
  bool Ok(bool ok) {
    error_ = ok ? PortError::None : PortError::Io;
    return ok;
  }
  // Modem-line failures are recorded as Refused rather than Io, so callers can tell the two apart.
  bool Modem(bool ok) {
    error_ = ok ? PortError::None : PortError::Refused;
    return ok;
  }

  std::string name_;
  SerialPort port_;
  int readMs_ = 0;
  int writeMsPerByte_ = 0;
  PortError error_ = PortError::None;
};

}  // namespace

// name is the name the port reports; path is what gets opened. Returns null when opening fails.
std::unique_ptr<BytePort> OpenSerialDevice(const std::string& name, const std::string& path) {
  auto p = std::make_unique<SerialBytePort>(name);
  if (!p->OpenPath(path)) return nullptr;
  return p;
}

PortFactory& SystemPorts() {
  // Built once on the first call and shared by every caller. Only the serial opener is given, the
  // two other callbacks are null, and a negative number opens nothing.
  static PortFactory factory{[](int comNumber) -> std::unique_ptr<BytePort> {
                               if (comNumber < 0) return nullptr;
                               return OpenSerialDevice(ComPortName(comNumber),
                                                       ComPortPath(comNumber));
                             },
                             nullptr, nullptr};
  return factory;
}

}  // namespace ctl

// A serial port of the operating system (POSIX termios). Works on real devices (ttyS,
// ttyUSB, ttyACM) and on pseudo-terminals: modem-line requests that a device refuses are
// reported as false, never fatal. Reads and writes wait at most their time-out; a device
// that disappears (unplugged adapter, closed pty peer) makes every later call fail with
// Gone() set. The port is opened exclusively (TIOCEXCL and an advisory lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ctl {

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Opens the device (following symbolic links) for reading and writing, raw, 8 data bits.
  // False with ErrorText() when it does not exist, is not a terminal or is held by another
  // program.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Bit rate (one of the standard rates up to 115200 and a few above), stop bits, CTS
  // output flow control and parity check. False for an unsupported rate or a refusal.
  bool SetLine(int baud, bool twoStopBits, bool ctsFlow, bool parityCheck);
  bool GetLine(int& baud, bool& twoStopBits, bool& ctsFlow, bool& parityCheck);

  // Writes all bytes within timeoutMs: the count written, or -1 on failure.
  int Write(const std::uint8_t* data, std::size_t size, int timeoutMs);
  // Reads up to size bytes within timeoutMs: the count read (0 on time-out), -1 on failure.
  int Read(std::uint8_t* out, std::size_t size, int timeoutMs);
  // Bytes waiting, or -1.
  int Pending();
  bool Purge(bool input, bool output);

  bool SetDtr(bool on);
  bool SetRts(bool on);
  bool SetBreak(bool on);
  // Line bits: cts, dsr, ri, dcd; false when the device has no modem lines.
  bool GetModemLines(bool& cts, bool& dsr, bool& ri, bool& dcd);

  bool Gone() const { return gone_; }
  const std::string& ErrorText() const { return error_; }

 private:
  bool Fail(const char* what, int err);
  bool ModemBit(int bit, bool on);

  int fd_ = -1;
  std::string path_;
  std::string error_;
  bool gone_ = false;
};

}  // namespace ctl

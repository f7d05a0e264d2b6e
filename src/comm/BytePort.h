// The byte channel under every transport: a serial port, a datagram socket or a stream
// socket. Reads and writes follow the communication time-outs of a serial port: a read
// waits at most the read time-out for the bytes asked and returns what came; a write has
// the write time-out per byte (serial) or per call (sockets). Modem-line operations report
// whether the device accepted them; a device without modem lines (a pseudo-terminal, a
// socket) refuses them and the transports carry on. A device that disappears turns every
// later call into a failure with Gone() set, never a hang.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace ctl {

// Modem status bits, with the values the exchange log shows (as the Windows MS_* flags).
enum ModemStatusBits : std::uint32_t {
  kMsCts = 0x0010,
  kMsDsr = 0x0020,
  kMsRing = 0x0040,
  kMsRlsd = 0x0080,
};

// Line parameters of a serial port. Data bits are always 8 and parity is off in this
// system; only what the transports change is modelled.
struct LineSettings {
  int baud = 9600;
  bool twoStopBits = false;
  bool ctsFlow = false;  // CTS output flow control
  bool parityCheck = false;
  bool operator==(const LineSettings&) const = default;
};

enum class PortError { None, Timeout, Io, Gone, Refused };

class BytePort {
 public:
  virtual ~BytePort() = default;

  // Name for messages ("COM3", "127.0.0.1:5000").
  virtual std::string Name() const = 0;
  virtual bool IsOpen() const = 0;
  // Releases the device; never fails; safe to call twice.
  virtual void Close() = 0;

  // Time-outs in milliseconds; false when the device refused them.
  virtual bool SetReadTimeout(int ms) = 0;
  virtual bool SetWriteTimeout(int ms) = 0;
  bool SetTimeouts(int readMs, int writeMs) {
    bool r = SetReadTimeout(readMs);
    bool w = SetWriteTimeout(writeMs);
    return r && w;
  }

  // Writes the bytes; returns the count written (less than asked on a time-out) or -1 on
  // failure (LastError() says why).
  virtual int Write(std::span<const std::uint8_t> bytes) = 0;
  // Reads up to out.size() bytes, waiting at most the read time-out for all of them;
  // returns the count read (0 when nothing came) or -1 on failure.
  virtual int Read(std::span<std::uint8_t> out) = 0;
  // Bytes waiting to be read, or -1 on failure.
  virtual int Pending() = 0;
  // Discards buffered input and/or output.
  virtual bool Purge(bool input, bool output) = 0;

  // Serial line parameters; sockets accept and ignore them.
  virtual bool GetLine(LineSettings& line) = 0;
  virtual bool SetLine(const LineSettings& line) = 0;

  // Modem control and status lines.
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  virtual bool SetBreak(bool on) = 0;
  // ModemStatusBits of the lines that are on; false when the device has no modem lines.
  virtual bool GetModemStatus(std::uint32_t& status) = 0;

  // Why the last failing call failed; Gone once the device has disappeared.
  virtual PortError LastError() const = 0;
  bool Gone() const { return LastError() == PortError::Gone; }
};

// Opens channels for the transports. Each member may be replaced (tests hand out fakes);
// an empty member or a null result means the channel could not be opened.
struct PortFactory {
  // "COM" + number, resolved through the per-user port links (platform/ComName.h).
  std::function<std::unique_ptr<BytePort>(int comNumber)> openSerial;
  // A connected datagram socket to host:port.
  std::function<std::unique_ptr<BytePort>(const std::string& host, int port)> openDatagram;
  // A connected stream socket to host:port, connecting for at most timeoutMs.
  std::function<std::unique_ptr<BytePort>(const std::string& host, int port, int timeoutMs)>
      openStream;
};

// The factory of real devices. openSerial opens "COM" + number through the per-user port
// links. The socket members start empty: an IP transport whose factory member is empty
// uses the platform sockets directly (platform/Socket.h); tests fill them with fakes.
PortFactory& SystemPorts();

// A serial device opened by path (a pty, a device node), named `name` in messages; null
// when it cannot be opened.
std::unique_ptr<BytePort> OpenSerialDevice(const std::string& name, const std::string& path);

}  // namespace ctl

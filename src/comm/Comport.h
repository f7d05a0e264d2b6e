// T_Comport: the exchange engine over a serial port (RS-232, RS-485, RLM-73 line), and
// T_Rlm15, which selects an RLM-15 modem channel on the control lines before every request.
// The CAN-BUS adapters and the modems build on T_Comport and use its protected helpers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/BaseObmen.h"
#include "comm/BytePort.h"

namespace ctl {

class TRSLink;

// Bit rates by index: 0: 1200, 1: 2400, 2: 4800, 3: 9600, 4: 19200, 5: 57600, 6: 115200.
constexpr std::array<int, 7> kSpeedTable = {1200, 2400, 4800, 9600, 19200, 57600, 115200};

class T_Comport : public TBase_Obmen {
 public:
  explicit T_Comport(const TCustomLink& link, PortFactory& ports = SystemPorts(),
                     Clock& clock = RealClock());
  ~T_Comport() override;

  std::unique_ptr<BytePort> Handle;  // the open port, or none
  std::array<std::uint8_t, 40> InitBlock{};
  int EchoMode = 1;  // negative: the line returns every sent byte

  int ConfigurePort(int& writeMsPerByte) override;
  int PrepareRequest() override;
  int Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
               const AnswerSpec& expect, ExchangeAnswer& answer) override;
  int SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                  ExchangeAnswer& answer) override;
  int Open(std::string& channelName) override;
  void Close() override;
  int ReadRaw(int count, std::vector<std::uint8_t>& out) override;

 protected:
  // The link as a serial link (null for other kinds).
  const TRSLink* RsLink() const;
  // Bit rate from the link's Speed (index < 0) or the speed table, 8 data bits; 100 ms.
  void SetSpeed(int index = -1);
  // Parity off, CTS flow off; CAN adapter: 115200, one stop bit, CTS flow on; otherwise
  // one or two stop bits from the link.
  void SetLineFormat();
  // Reads and discards what is waiting; the count read.
  int Drain();
  // Port time-outs (read total ms, write ms per byte).
  void SetPortTimeouts(int readMs, int writeMs);
  void Purge();
  void Wait(int ms) { GetClock().SleepMs(ms); }
  // Opens "COM" + the link's COM; 0 or 18.
  int OpenPort(std::string& channelName);
  // Receives and checks one FT1.2 answer; logs the "<< " line.
  int Receive(const AnswerSpec& expect, ExchangeAnswer& answer);
  // Reads back and logs the echo of `count` written bytes.
  void ReadEcho(std::size_t count);
  // Writes the bytes; 0, or 3 when the write failed or was short.
  int WriteFrame(std::span<const std::uint8_t> bytes);

  PortFactory* ports_;
  int writeMsPerByte_ = 500;
  // When the last answer ended (NowUs), while no request has been prepared since: the pause
  // before the next request counts from there. -1 otherwise.
  std::int64_t answerEndUs_ = -1;
};

class T_Rlm15 : public T_Comport {
 public:
  // echoMode: the link's RlmProv (0 detect, negative echo, positive none).
  T_Rlm15(const TCustomLink& link, int echoMode, PortFactory& ports = SystemPorts(),
          Clock& clock = RealClock());

  std::uint8_t Channel = 0;

  int ConfigurePort(int& writeMsPerByte) override;
  int PrepareRequest() override;

  // Signals channel c on the control lines and reads the controller's confirmation;
  // true when it repeats c.
  bool SelectChannel(std::uint8_t c);
  // Sets EchoMode from v, probing the line with 0xFF when v is 0.
  void DetectEcho(int v);

 private:
  int echoArg_;
};

}  // namespace ctl

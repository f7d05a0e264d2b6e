// T_CanBus and T_CanBusLong: the exchange engine through a serial CAN-BUS adapter. Both
// initialise the adapter with a parameter block after a reset pulse on DTR. T_CanBus
// exchanges single 13-byte frames and checks the carrier (RLSD) before each attempt;
// T_CanBusLong splits a request into 13-byte frames with 29-bit identifiers and reassembles
// multi-frame answers. The frame formats are in CanBusFrame.h.
#pragma once

#include "comm/CanBusFrame.h"
#include "comm/Comport.h"

namespace ctl {

class T_CanBus : public T_Comport {
 public:
  explicit T_CanBus(const TCustomLink& link, PortFactory& ports = SystemPorts(),
                    Clock& clock = RealClock());

  int FilterMode = 0;
  int AdapterVariant = 0;  // 0 or 1, from the adapter's answer to initialisation

  int ConfigurePort(int& writeMsPerByte) override;
  int Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
               const AnswerSpec& expect, ExchangeAnswer& answer) override;
  int ReadRaw(int count, std::vector<std::uint8_t>& out) override;

  // Reset pulse, initialisation block, answer check; a result code.
  int InitAdapter();
  // Before each attempt (variant 0 only): the carrier must be on, else the adapter is
  // initialised again (twice at most). A result code.
  int CheckCarrier();
  // Rebuilds InitBlock (after FilterMode changed).
  void BuildInitBlock();

 private:
  // Receives 13-byte frames until one answers `request` or the deadline passes.
  int ReceiveAnswer(std::span<const std::uint8_t> request, const AnswerSpec& expect,
                    ExchangeAnswer& answer);
};

class T_CanBusLong : public T_Comport {
 public:
  explicit T_CanBusLong(const TCustomLink& link, PortFactory& ports = SystemPorts(),
                        Clock& clock = RealClock());

  bool NoInit = false;  // the link's Sposob is 1: the adapter is not initialised

  int ConfigurePort(int& writeMsPerByte) override;
  int Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
               const AnswerSpec& expect, ExchangeAnswer& answer) override;

  int InitAdapter();
};

}  // namespace ctl

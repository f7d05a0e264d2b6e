// T_Hayes and T_GSM: the exchange engine through a modem on a serial port. Open prepares
// the modem with AT commands and dials (ModemAt.h); then FT1.2 frames go over the
// connection exactly as on a serial line; Close hangs up.
//
// While connected, a "NO CARRIER" from the modem means the call has dropped: the exchange
// then ends with code 51 at once instead of waiting out every repeat.
#pragma once

#include <memory>
#include <string>

#include "comm/Comport.h"
#include "comm/ModemAt.h"

namespace ctl {

class T_Hayes : public T_Comport {
 public:
  // `link` must be a TModem (THayesLink or TGSMLink).
  explicit T_Hayes(const TCustomLink& link, PortFactory& ports = SystemPorts(),
                   Clock& clock = RealClock());
  ~T_Hayes() override;

  std::string PhoneNumb;
  int TimeoutModem = 60;
  bool NumericResults = false;
  std::string ATstroka;
  bool PulseDial = false;
  std::string Pin;  // never logged
  bool IsHayes = true;

  int Open(std::string& channelName) override;
  int PrepareRequest() override;
  int SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                  ExchangeAnswer& answer) override;
  void Close() override;

  // True once the modem reported NO CARRIER on the connection (until the next Open).
  bool CarrierLost() const;

 protected:
  ModemSettings Settings() const;
  AtDialogue Dialogue();

 private:
  std::shared_ptr<bool> lost_;  // shared with the port's watcher
};

class T_GSM : public T_Hayes {
 public:
  explicit T_GSM(const TCustomLink& link, PortFactory& ports = SystemPorts(),
                 Clock& clock = RealClock());
};

}  // namespace ctl

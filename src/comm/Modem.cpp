/*
 * Puts a modem in front of the serial exchange inherited from T_Comport. Open opens the port and
 * wraps it in CarrierWatch, which shares the lost_ flag with T_Hayes. It sets the line to 9600
 * baud with one stop bit, no CTS flow and no parity check, then runs AtDialogue::Connect and maps
 * the outcome with ModemResult. While the call lasts, PrepareRequest and SendReceive read the flag
 * and report rcModemNoCarrierLine. Close hangs up through a fresh AtDialogue before the port is
 * closed.
 */
#include "comm/Modem.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "comm/Link.h"

namespace ctl {
namespace {

// Passes everything to the modem's port and watches what comes back for the modem's
// "NO CARRIER", which ends the call.
class CarrierWatch : public BytePort {
 public:
  // Takes ownership of the real port. The flag is shared, so T_Hayes sees a dropped call without
  // reaching through the wrapper.
  CarrierWatch(std::unique_ptr<BytePort> port, std::shared_ptr<bool> lost)
      : port_(std::move(port)), lost_(std::move(lost)) {}

  std::string Name() const override { return port_->Name(); }
  bool IsOpen() const override { return port_->IsOpen(); }
  void Close() override { port_->Close(); }
  bool SetReadTimeout(int ms) override { return port_->SetReadTimeout(ms); }
  bool SetWriteTimeout(int ms) override { return port_->SetWriteTimeout(ms); }
  int Write(std::span<const std::uint8_t> bytes) override { return port_->Write(bytes); }
  // Only bytes actually read are watched: a zero or negative n feeds nothing, and written bytes
  // never are.
  int Read(std::span<std::uint8_t> out) override {
    int n = port_->Read(out);
    for (int i = 0; i < n; ++i) Watch(out[static_cast<std::size_t>(i)]);
    return n;
  }
  int Pending() override { return port_->Pending(); }
  bool Purge(bool input, bool output) override { return port_->Purge(input, output); }
  bool GetLine(LineSettings& line) override { return port_->GetLine(line); }
  bool SetLine(const LineSettings& line) override { return port_->SetLine(line); }
  bool SetDtr(bool on) override { return port_->SetDtr(on); }
  bool SetRts(bool on) override { return port_->SetRts(on); }
  bool SetBreak(bool on) override { return port_->SetBreak(on); }
  bool GetModemStatus(std::uint32_t& status) override { return port_->GetModemStatus(status); }
  PortError LastError() const override { return port_->LastError(); }

 private:
  // tail_ is a sliding window of the last ten upper-cased bytes and survives between reads, so a
  // NO CARRIER split over two Reads is still caught. The watcher only ever sets the flag; clearing
  // it is left to T_Hayes::Open.
  void Watch(std::uint8_t b) {
    static const std::string kWord = "NO CARRIER";
    tail_ += static_cast<char>(std::toupper(b));
    if (tail_.size() > kWord.size()) tail_.erase(0, tail_.size() - kWord.size());
    if (tail_ == kWord) *lost_ = true;
  }

  std::unique_ptr<BytePort> port_;
  std::shared_ptr<bool> lost_;
  std::string tail_;
};

}  // namespace

// Each setting group is copied only if the link is of that type. Any other link keeps the member
// defaults from the header.
T_Hayes::T_Hayes(const TCustomLink& link, PortFactory& ports, Clock& clock)
    : T_Comport(link, ports, clock), lost_(std::make_shared<bool>(false)) {
  if (const auto* m = dynamic_cast<const TModem*>(&link)) {
    PhoneNumb = m->PhoneNumb;
    TimeoutModem = m->TimeoutModem;
    ATstroka = m->ATstroka;
  }
  if (const auto* h = dynamic_cast<const THayesLink*>(&link)) {
    NumericResults = h->ANSWER;
    PulseDial = h->NaborPT;
  }
  if (const auto* g = dynamic_cast<const TGSMLink*>(&link)) Pin = g->smth;
}

T_Hayes::~T_Hayes() {
  // The qualified call hangs up and closes the port if the object is destroyed while still
  // connected.
  T_Hayes::Close();
}

T_GSM::T_GSM(const TCustomLink& link, PortFactory& ports, Clock& clock)
    : T_Hayes(link, ports, clock) {
  // IsHayes false selects the GSM path in Connect and in Open, and makes commands end with LF.
  // Numeric results and pulse dialling are forced off.
  IsHayes = false;
  NumericResults = false;
  PulseDial = false;
}

ModemSettings T_Hayes::Settings() const {
  ModemSettings s;
  s.isHayes = IsHayes;
  s.phone = PhoneNumb;
  s.initString = ATstroka;
  s.timeoutModem = TimeoutModem;
  s.numericResults = NumericResults;
  s.pulseDial = PulseDial;
  s.pin = Pin;
  return s;
}

// A new dialogue is built over the current Handle on each call, so Handle must be set before this
// is called.
AtDialogue T_Hayes::Dialogue() {
  return AtDialogue(
      *Handle, GetClock(), [this](const std::string& text, int kind) { LogKind(text, kind); },
      [this] { Pump(); }, [this] { return Cancelled(); });
}

bool T_Hayes::CarrierLost() const {
  return *lost_;
}

int T_Hayes::Open(std::string& channelName) {
  // A port that is already open is reused after draining, and only the modem dialogue is repeated.
  if (Handle && Handle->IsOpen()) {
    channelName = Handle->Name();
    Drain();
  } else {
    int result = OpenPort(channelName);
    if (result != rcOk) return result;
    // The wrap comes after OpenPort so that every later read, including the dialogue's, passes
    // through the watcher.
    Handle = std::make_unique<CarrierWatch>(std::move(Handle), lost_);
    LineSettings line;
    Handle->GetLine(line);
    line.baud = 9600;
    line.twoStopBits = false;
    line.ctsFlow = false;
    line.parityCheck = false;
    Handle->SetLine(line);
    // A GSM modem gets DTR and RTS raised and half a second to settle. A Hayes modem has its DTR
    // pulsed inside Connect instead.
    if (!IsHayes) {
      Handle->SetDtr(true);
      Handle->SetRts(true);
      Wait(500);
    }
    SetPortTimeouts(10, 10);
    Purge();
  }
  int outcome = Dialogue().Connect(Settings());
  *lost_ = false;  // the dialogue's own result lines are not a dropped call
  return ModemResult(outcome);
}

int T_Hayes::PrepareRequest() {
  // The flag is checked again after Drain, because draining reads bytes that may hold the NO
  // CARRIER.
  if (*lost_) return rcModemNoCarrierLine;
  if (Handle) {
    Handle->SetDtr(true);
    Handle->SetRts(true);
  }
  Wait(2);
  Drain();
  SetPortTimeouts(100, 100);
  return *lost_ ? rcModemNoCarrierLine : rcOk;
}

int T_Hayes::SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                         ExchangeAnswer& answer) {
  int result = T_Comport::SendReceive(frame, expect, answer);
  // Only failures are rewritten. Success and cancellation pass through even after a dropped call.
  if (result != rcOk && result != rcCancelled && *lost_) result = rcModemNoCarrierLine;
  return result;
}

void T_Hayes::Close() {
  // Hanging up needs an open port. With no handle at all, T_Comport::Close is not called.
  if (!Handle) return;
  if (Handle->IsOpen()) {
    Dialogue().HangUp(NumericResults);
    Drain();
  }
  T_Comport::Close();
}

}  // namespace ctl

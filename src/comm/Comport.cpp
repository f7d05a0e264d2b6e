/*
 * Runs request/answer exchanges with a controller over a serial BytePort obtained from the
 * PortFactory. Open opens and configures the port; Exchange advances the packet number, builds the
 * frame once and hands it to SendReceive, whose attempts each run PrepareRequest, WriteFrame, an
 * optional echo read and Receive. Receive records when an answer ended in answerEndUs_, and the
 * next PrepareRequest counts its quiet pause from there; writes and raw reads clear it. T_Rlm15
 * detects echo at configuration and, before each request, signals its channel on the modem-control
 * lines and needs the controller to read it back.
 */
#include "comm/Comport.h"

#include <algorithm>

#include "comm/Link.h"

namespace ctl {

namespace {

// Draining stops after this much even if the line keeps talking, so that a chattering
// device cannot hold the program.
constexpr int kDrainMaxBytes = 65536;
constexpr int kDrainMaxMs = 2000;
// The deadline of an answer moves on by 10 ms for every chunk that arrives, but by no more
// than this in all: the longest frame (261 bytes) read one byte at a time needs 2.6 s, and
// a line that keeps sending bytes that never make a frame must not hold the exchange.
constexpr int kReceiveMaxExtensionMs = 3000;

std::string Hex2(unsigned v) {
  static const char d[] = "0123456789ABCDEF";
  return {d[(v >> 4) & 0x0F], d[v & 0x0F]};
}

}  // namespace

T_Comport::T_Comport(const TCustomLink& link, PortFactory& ports, Clock& clock)
    : TBase_Obmen(link, clock), ports_(&ports) {}

T_Comport::~T_Comport() {
  // Runs this class's Close, restoring parity and CTS flow off and releasing the port.
  T_Comport::Close();
}

const TRSLink* T_Comport::RsLink() const {
  return dynamic_cast<const TRSLink*>(Link);
}

void T_Comport::SetSpeed(int index) {
  int baud = 0;
  // An index in range picks from kSpeedTable; the default -1 falls through to the link's own
  // Speed.
  if (index >= 0 && index < static_cast<int>(kSpeedTable.size())) {
    baud = kSpeedTable[static_cast<std::size_t>(index)];
  } else if (const TRSLink* rs = RsLink()) {
    // A rate outside the table is passed on as it is; the port refuses what it cannot do.
    baud = rs->Speed;
  }
  if (Handle) {
    LineSettings line;
    Handle->GetLine(line);
    line.baud = baud;
    Handle->SetLine(line);
  }
  Wait(100);
}

void T_Comport::SetLineFormat() {
  if (!Handle) return;
  LineSettings line;
  // Settings are read first so that fields not set here keep the port's current values.
  Handle->GetLine(line);
  line.parityCheck = false;
  line.ctsFlow = false;
  if (LineMode == kLineCanAdapter) {
    line.baud = 115200;
    line.twoStopBits = false;
    line.ctsFlow = true;
  } else {
    const TRSLink* rs = RsLink();
    line.twoStopBits = rs && rs->StopBits == sb20;
  }
  Handle->SetLine(line);
}

void T_Comport::SetPortTimeouts(int readMs, int writeMs) {
  if (Handle) Handle->SetTimeouts(readMs, writeMs);
}

void T_Comport::Purge() {
  if (Handle) Handle->Purge(true, false);
}

int T_Comport::Drain() {
  if (!Handle) return 0;
  // Stale input is what is already waiting. Reading with a time-out when nothing is pending
  // would cost the whole time-out before every request, so only pending bytes are read.
  SetPortTimeouts(10, 500);
  int count = 0;
  const std::int64_t stop = GetClock().NowMs() + kDrainMaxMs;
  std::uint8_t buf[256];
  while (count < kDrainMaxBytes && GetClock().NowMs() < stop) {
    int pending = Handle->Pending();
    if (pending <= 0) break;
    // Never more than is pending, than the buffer holds, or than the byte cap leaves; e.g. 300
    // pending bytes are read as 256, then 44 on the next pass.
    int want = std::min<int>({pending, static_cast<int>(sizeof buf), kDrainMaxBytes - count});
    int n = Handle->Read(std::span<std::uint8_t>(buf, static_cast<size_t>(want)));
    if (n <= 0) break;
    count += n;
  }
  return count;
}

int T_Comport::ConfigurePort(int& writeMsPerByte) {
  SetSpeed();
  SetLineFormat();
  if (LineMode == kLinePlain && Handle) {
    // Refused on lines without modem control (pseudo-terminals); harmless.
    Handle->SetDtr(false);
    Handle->SetRts(false);
  }
  writeMsPerByte = 500;
  return rcOk;
}

int T_Comport::PrepareRequest() {
  // The line must be quiet for 2 ms before a request. Right after an answer it has been
  // since that answer ended, so the work done in between is part of the pause, not added.
  Clock& clock = GetClock();
  // E.g. an answer that ended at 10,000 µs followed by 500 µs of work sleeps until 12,000 µs, i.e.
  // 1.5 ms more.
  if (answerEndUs_ >= 0)
    clock.SleepUntilUs(answerEndUs_ + 2000);
  else
    Wait(2);
  // Cleared so that a later call with no new answer in between waits the full 2 ms.
  answerEndUs_ = -1;
  Drain();
  return rcOk;
}

int T_Comport::OpenPort(std::string& channelName) {
  Close();
  const TRSLink* rs = RsLink();
  const int com = rs ? rs->COM : -1;
  channelName = "COM" + std::to_string(com);
  if (!rs || !ports_->openSerial) return rcPortBusy;
  Handle = ports_->openSerial(com);
  if (!Handle || !Handle->IsOpen()) {
    Handle.reset();
    return rcPortBusy;
  }
  return rcOk;
}

int T_Comport::Open(std::string& channelName) {
  int result = OpenPort(channelName);
  if (result != rcOk) return result;
  int w = 500;
  // ConfigurePort is virtual, so a derived port may change the per-byte write time-out passed back
  // in w.
  result = ConfigurePort(w);
  writeMsPerByte_ = w;
  // Open ends with a 120 ms read time-out and the input discarded; for T_Rlm15 these time-outs
  // replace the ones DetectEcho left.
  SetPortTimeouts(120, w);
  Purge();
  return result;
}

void T_Comport::Close() {
  answerEndUs_ = -1;
  if (!Handle) return;
  LineSettings line;
  if (Handle->GetLine(line)) {
    line.parityCheck = false;
    line.ctsFlow = false;
    Handle->SetLine(line);
  }
  Handle->Close();
  Handle.reset();
}

int T_Comport::Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
                        const AnswerSpec& expect, ExchangeAnswer& answer) {
  // The packet number advances once per call; retries in SendReceive resend this same frame.
  AdvancePacketNo();
  auto frame = BuildRequestFrame(address, user, forceLong);
  return SendReceive(frame, expect, answer);
}

int T_Comport::WriteFrame(std::span<const std::uint8_t> bytes) {
  answerEndUs_ = -1;
  if (!Handle) return rcWriteError;
  int n = Handle->Write(bytes);
  return n == static_cast<int>(bytes.size()) ? rcOk : rcWriteError;
}

int T_Comport::SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                           ExchangeAnswer& answer) {
  const std::string line = ">> " + HexBytes(frame);
  if (LineMode == kLineRs485) Wait(5);
  SetPortTimeouts(500, 500);
  const int attempts = std::max(RepeatCount, 1);
  int result = rcNoAnswer;
  // A further attempt follows only no answer or a transmission error; any other result, including
  // an answer that failed its check, ends the loop.
  for (int i = 0; i < attempts && (result == rcNoAnswer || IsTransmissionError(result)); ++i) {
    if (i > 0) Wait(100);
    if (Cancelled()) return rcCancelled;
    answer.Clear();
    result = PrepareRequest();
    Log(line);
    Pump();
    Progress(i);
    if (result != rcOk) continue;
    result = WriteFrame(frame);
    if (result != rcOk) break;  // the port is gone or refuses: repeating will not help
    // On an echoing line the sent bytes come back first and are read off here so they don't enter
    // the answer receiver.
    if (EchoMode < 0) ReadEcho(frame.size());
    result = Receive(expect, answer);
  }
  return result;
}

int T_Comport::Receive(const AnswerSpec& expect, ExchangeAnswer& answer) {
  std::string line = "<< ";
  SetPortTimeouts(50, 500);
  Clock& clock = GetClock();
  std::int64_t deadline = clock.NowMs() + static_cast<std::int64_t>(TimeoutSec) * 1000;
  Ft12Receiver rx(ChecksumVariant);
  std::vector<std::uint8_t> buf;
  int failure = rcOk;
  int extended = 0;
  while (clock.NowMs() <= deadline && rx.Needed() > 0) {
    Pump();
    if (Cancelled()) {
      failure = rcCancelled;
      break;
    }
    if (!Handle) {
      failure = rcWriteError;
      break;
    }
    // Asking only for what the receiver still needs leaves any bytes past the frame end in the
    // port.
    buf.resize(rx.Needed());
    int n = Handle->Read(buf);
    if (n < 0) {
      // The device disappeared or failed: end the exchange instead of spinning.
      failure = rcWriteError;
      break;
    }
    if (n == 0) continue;
    auto got = std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n));
    line += HexBytes(got);
    rx.Feed(got);
    // Each chunk that leaves the frame unfinished moves the deadline on by 10 ms, until 3000 ms
    // have been added; e.g. 50 such chunks give at most 500 ms more.
    if (rx.Needed() > 0 && extended < kReceiveMaxExtensionMs) {
      deadline += 10;
      extended += 10;
    }
  }
  // If nothing had started by the deadline, there was no answer; a frame that started but never
  // finished means too little data.
  int result;
  if (failure != rcOk) {
    result = failure;
  } else if (!rx.Started()) {
    result = rcNoAnswer;
  } else if (!rx.Complete()) {
    result = rcLessData;
    const std::int64_t now = clock.NowMs();
    const std::int64_t wallNow = clock.WallMs();
    line += " Start=" + FormatDateTime(wallNow + (deadline - now)) +
            ">= now=" + FormatDateTime(wallNow) + " =" + (now <= deadline ? "true" : "false");
  } else {
    result = CheckAnswer(rx.Frame(), expect, answer);
  }
  Log(line);
  // Set whatever the result, failures and time-outs included, so the next request's pause counts
  // from here.
  answerEndUs_ = clock.NowUs();
  return result;
}

void T_Comport::ReadEcho(std::size_t count) {
  if (!Handle) return;
  SetPortTimeouts(50, 500);
  Clock& clock = GetClock();
  const std::int64_t stop = clock.NowMs() + 1000;
  std::vector<std::uint8_t> echo;
  std::uint8_t b;
  while (echo.size() < count && clock.NowMs() < stop) {
    int n = Handle->Read(std::span<std::uint8_t>(&b, 1));
    if (n < 0) break;
    if (n == 1) echo.push_back(b);
  }
  Log("2x " + HexBytes(echo));
}

int T_Comport::ReadRaw(int count, std::vector<std::uint8_t>& out) {
  answerEndUs_ = -1;
  out.clear();
  if (!Handle) return 0;
  Clock& clock = GetClock();
  const std::int64_t deadline = clock.NowMs() + static_cast<std::int64_t>(TimeoutSec) * 1000;
  std::uint8_t b;
  while (static_cast<int>(out.size()) < count && clock.NowMs() <= deadline) {
    Pump();
    if (Cancelled()) break;
    int n = Handle->Read(std::span<std::uint8_t>(&b, 1));
    if (n < 0) break;
    if (n == 1) out.push_back(b);
  }
  Log("<< " + HexBytes(out));
  return static_cast<int>(out.size());
}

// ---- RLM-15 ---------------------------------------------------------------------------

T_Rlm15::T_Rlm15(const TCustomLink& link, int echoMode, PortFactory& ports, Clock& clock)
    : T_Comport(link, ports, clock), echoArg_(echoMode) {
  EchoMode = echoMode;
  LineMode = EchoMode <= 0 ? kLineRlmEcho : kLineRlmNoEcho;
}

int T_Rlm15::ConfigurePort(int& writeMsPerByte) {
  SetSpeed();
  SetLineFormat();
  DetectEcho(echoArg_);
  writeMsPerByte = 500;
  return rcOk;
}

void T_Rlm15::DetectEcho(int v) {
  if (v != 0) {
    EchoMode = v;
  } else {
    // Detection assumes no echo until a probe comes back.
    EchoMode = 1;
    SetPortTimeouts(100, 500);
    Purge();
    const TRSLink* rs = RsLink();
    Wait(rs && rs->Speed < 2400 ? 4 : 3);
    Drain();
    SetPortTimeouts(100, 500);
    // Up to two probes of 0xFF, stopping early if the port is gone; reading the same byte back
    // marks an echoing line (-1).
    for (int i = 0; i < 2 && Handle; ++i) {
      const std::uint8_t ff = 0xFF;
      std::uint8_t back = 0;
      int w = Handle->Write(std::span<const std::uint8_t>(&ff, 1));
      int r = w == 1 ? Handle->Read(std::span<std::uint8_t>(&back, 1)) : 0;
      if (r == 1 && back == ff) {
        EchoMode = -1;
        Wait(300);
        break;
      }
      Wait(100);
    }
  }
  SetPortTimeouts(10, 10);
  LineMode = EchoMode <= 0 ? kLineRlmEcho : kLineRlmNoEcho;
}

bool T_Rlm15::SelectChannel(std::uint8_t c) {
  if (!Handle) return false;
  BytePort& p = *Handle;
  p.SetRts(false);
  p.SetDtr(false);
  // The channel goes out most significant bit first: break is held for a 0 bit and released for a
  // 1, and each RTS pulse clocks one bit; e.g. 0x05 holds break for the first five bits.
  for (int bit = 7; bit >= 0; --bit) {
    p.SetBreak(((c >> bit) & 1) == 0);
    p.SetRts(true);
    p.SetRts(false);
  }
  p.SetBreak(false);
  p.SetDtr(true);
  p.SetRts(true);
  p.SetDtr(false);
  unsigned value = 0;
  std::string readings;
  // The confirmation is read back the same way: one bit from CTS 2 ms after each step, with a
  // break pulse moving on to the next bit.
  for (int bit = 7; bit >= 0; --bit) {
    Wait(2);
    std::uint32_t status = 0;
    p.GetModemStatus(status);
    readings += Hex2(status & 0xFF) + " ";
    if (status & kMsCts) value |= 1u << bit;
    p.SetBreak(true);
    p.SetBreak(false);
  }
  p.SetDtr(true);
  Log(">> " + Hex2(c) + " << " + Hex2(value));
  Log(readings);
  return value == c;
}

int T_Rlm15::PrepareRequest() {
  const TRSLink* rs = RsLink();
  Wait(rs && rs->Speed < 2400 ? 4 : 3);
  Drain();
  bool confirmed = SelectChannel(Channel);
  // Input is discarded after signalling even when the confirmation failed.
  Purge();
  return confirmed ? rcOk : rcRlmChannel;
}

}  // namespace ctl

/*
 * Drives a serial CAN-BUS adapter in two framings. T_CanBus keeps one 13-byte frame per exchange:
 * ConfigurePort sets the line and calls InitAdapter, and each Exchange attempt checks the carrier,
 * writes the frame and hands reception to ReceiveAnswer. T_CanBusLong splits a request into
 * several 13-byte frames and reassembles the answer from whole frames as they arrive. Both stamp
 * the advanced PacketNo into the request, repeat only while the result is rcNoAnswer, and poll
 * Cancelled() and call Pump() inside every wait.
 */
#include "comm/CanBus.h"

#include <algorithm>

#include "comm/Link.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// Only a serial link has a speed; any other link type gives 0 to the init-block builders.
int LinkSpeed(const TCustomLink& link) {
  const auto* rs = dynamic_cast<const TRSLink*>(&link);
  return rs ? rs->Speed : 0;
}

// " ( ss:zzz )" of the wall clock, for the long frames' log lines.
std::string SecondsStamp(Clock& clock) {
  // Keeps the last six characters of the formatted time, or the whole text when it is shorter.
  std::string t = FormatTimeMs(clock.WallMs());
  return " ( " + (t.size() >= 6 ? t.substr(t.size() - 6) : t) + " )";
}

}  // namespace

// ---- short frames -------------------------------------------------------------------------

T_CanBus::T_CanBus(const TCustomLink& link, PortFactory& ports, Clock& clock)
    : T_Comport(link, ports, clock) {
  // The own CAN number is the link's NNum cut to 8 bits, so it must be set before the init block
  // that carries it is built.
  OwnCanNo = static_cast<std::uint8_t>(link.NNum);
  BuildInitBlock();
}

void T_CanBus::BuildInitBlock() {
  // Zeroing first leaves every byte beyond the built block at 0.
  InitBlock.fill(0);
  auto b = MakeCanInitBlock(OwnCanNo, FilterMode, LinkSpeed(*Link));
  std::copy(b.begin(), b.end(), InitBlock.begin());
}

int T_CanBus::ConfigurePort(int& writeMsPerByte) {
  SetSpeed(6);
  SetLineFormat();
  writeMsPerByte = 10;
  return InitAdapter();
}

int T_CanBus::InitAdapter() {
  if (!Handle) return rcWriteError;
  Purge();
  // A read time-out of 1000 ms gives the adapter up to a second to answer the init block.
  SetPortTimeouts(1000, 10);
  // Reset pulse; refused on lines without modem control, where the adapter needs none.
  Handle->SetDtr(true);
  Wait(100);
  Handle->SetDtr(false);
  Wait(100);

  int result;
  std::uint8_t got[3] = {};
  int n = 0;
  if (WriteFrame(std::span<const std::uint8_t>(InitBlock.data(), kCanInitBlockSize)) != rcOk) {
    result = rcAddress;
  } else {
    // A failed read counts as nothing received and so ends as rcCanInit.
    n = std::max(Handle->Read(got), 0);
    int variant = 0;
    result =
        n == 0 ? rcCanInit : CheckCanAdapterAnswer(std::span<const std::uint8_t>(got, n), variant);
    // AdapterVariant changes only on a good answer; a failed check keeps the previous variant.
    if (result == rcOk) AdapterVariant = variant;
  }
  // Logged only on failure or for variant 1, which is marked "M" when the initialisation
  // succeeded.
  if (result != rcOk || AdapterVariant == 1)
    Log("Инициализация CAN-BUS получены данные : " +
        HexBytes(std::span<const std::uint8_t>(got, n)) + " " +
        (result == rcOk && AdapterVariant == 1 ? "M" : ""));
  return result;
}

int T_CanBus::CheckCarrier() {
  if (AdapterVariant != 0) return rcOk;
  int result = rcOk;
  for (int i = 0; i < 2; ++i) {
    std::uint32_t status = 0;
    // A line without modem status (a pseudo-terminal) cannot show the carrier: go on.
    if (!Handle || !Handle->GetModemStatus(status)) return Handle ? rcOk : rcWriteError;
    if (status & kMsRlsd) {
      Handle->SetRts(true);
      return rcOk;
    }
    // A re-initialisation that succeeds is accepted without reading the carrier again; after two
    // failures the last InitAdapter code is returned.
    result = InitAdapter();
    Log("(" + IntToHex(status, 4) + " and MS_RLSD_ON)<>MS_RLSD_ON  kod_v=" +
        std::to_string(result) + ResultText(result == rcCanInit ? rcCanInit : rcCanCarrier));
    if (result == rcOk) return rcOk;
  }
  return result;
}

int T_CanBus::Exchange(std::uint8_t, std::span<const std::uint8_t> user, bool,
                       const AnswerSpec& expect, ExchangeAnswer& answer) {
  answer.Clear();
  // Any other size, 12 or 14 bytes alike, is refused before the packet number advances.
  if (user.size() != kCanFrameSize) return rcTooMuchData;
  std::vector<std::uint8_t> frame(user.begin(), user.end());
  AdvancePacketNo();
  // Byte 1 carries the packet number, which stays the same across all repeats of this exchange.
  frame[1] = static_cast<std::uint8_t>(PacketNo);
  const std::string line = ">> " + HexBytes(frame);

  const int attempts = std::max(RepeatCount, 1);
  SetPortTimeouts(10, 10);
  int result = rcNoAnswer;
  // Any result other than rcNoAnswer ends the repeats, so only silence is retried.
  for (int i = 0; i < attempts && result == rcNoAnswer; ++i) {
    if (Cancelled()) return rcCancelled;
    int carrier = CheckCarrier();
    if (carrier != rcOk) {
      Log(line + " эти данные хотели послать, но не вышло");
      result = carrier;
      break;
    }
    Log(line);
    Pump();
    Progress(i);
    Drain();
    Purge();
    // Set again because CheckCarrier may have run InitAdapter, which leaves a 1000 ms read
    // time-out.
    SetPortTimeouts(10, 10);
    if (WriteFrame(frame) != rcOk) {
      result = rcWriteError;
      break;
    }
    result = ReceiveAnswer(frame, expect, answer);
    if (result == rcOk || result == rcNoParam || result == rcCancelled) break;
    // The 100 ms pause comes only between attempts, never after the last.
    if (i + 1 < attempts && result == rcNoAnswer) Wait(100);
  }
  return result;
}

int T_CanBus::ReceiveAnswer(std::span<const std::uint8_t> request, const AnswerSpec& expect,
                            ExchangeAnswer& answer) {
  Clock& clock = GetClock();
  // With TimeoutSec 1 the deadline is 1000 ms from now.
  const std::int64_t deadline = clock.NowMs() + std::int64_t{TimeoutSec} * 1000;
  std::vector<std::uint8_t> frame;
  frame.reserve(kCanFrameSize);
  int result = rcNoAnswer;
  std::uint8_t buf[kCanFrameSize];
  while (clock.NowMs() <= deadline) {
    Pump();
    if (Cancelled()) return rcCancelled;
    if (!Handle) return rcWriteError;
    // Asks only for the bytes that complete the current frame, so bytes of a following frame stay
    // in the port for the next frame.
    int n = Handle->Read(std::span<std::uint8_t>(buf, kCanFrameSize - frame.size()));
    if (n < 0) return rcWriteError;  // the adapter disappeared
    if (n == 0) continue;
    frame.insert(frame.end(), buf, buf + n);
    if (frame.size() < kCanFrameSize) continue;
    Log("<< " + HexBytes(frame));
    std::vector<std::uint8_t> data;
    // The frame buffer is emptied after each check, so a rejected frame never mixes with the next.
    int r = CheckCanAnswer(frame, request, OwnCanNo, expect.exactLen, data);
    frame.clear();
    // These three codes belong to this request; data beyond the caller's capacity is dropped.
    if (r == rcOk || r == rcNoParam || r == rcLengthMismatch) {
      if (data.size() > expect.capacity) data.resize(expect.capacity);
      answer.data = std::move(data);
      return r;
    }
    // If the deadline passes, the code of the last rejected frame is returned, or rcNoAnswer when
    // no whole frame came.
    result = r;  // a stray or late frame: keep listening
  }
  if (!frame.empty()) Log("<< " + HexBytes(frame));
  return result;
}

int T_CanBus::ReadRaw(int count, std::vector<std::uint8_t>& out) {
  SetPortTimeouts(10, 10);
  int n = T_Comport::ReadRaw(count, out);
  // Whatever the read left in the port is discarded.
  Purge();
  return n;
}

// ---- long frames --------------------------------------------------------------------------

T_CanBusLong::T_CanBusLong(const TCustomLink& link, PortFactory& ports, Clock& clock)
    : T_Comport(link, ports, clock) {
  OwnCanNo = static_cast<std::uint8_t>(link.NNum);
  // With Sposob 1 the init block is never built and InitAdapter leaves the port alone.
  NoInit = link.Sposob == 1;
  if (!NoInit) {
    auto b = MakeCanLongInitBlock(OwnCanNo, LinkSpeed(link));
    std::copy(b.begin(), b.end(), InitBlock.begin());
  }
}

int T_CanBusLong::ConfigurePort(int& writeMsPerByte) {
  SetSpeed(6);
  // The adapter's line format, whatever the long mode's own line mode.
  const int mode = LineMode;
  // SetLineFormat reads LineMode, so it is switched to the adapter mode just for that call and
  // then restored.
  LineMode = kLineCanAdapter;
  SetLineFormat();
  LineMode = mode;
  writeMsPerByte = 10;
  return InitAdapter();
}

int T_CanBusLong::InitAdapter() {
  if (NoInit) return rcOk;
  if (!Handle) return rcWriteError;
  Purge();
  SetPortTimeouts(1000, 10);
  Handle->SetDtr(true);
  Wait(100);
  Handle->SetDtr(false);
  Wait(100);

  int result;
  std::uint8_t got[3] = {};
  int n = 0;
  if (WriteFrame(std::span<const std::uint8_t>(InitBlock.data(), kCanLongInitBlockSize)) != rcOk) {
    result = rcAddress;
  } else {
    n = std::max(Handle->Read(got), 0);
    result = n == 0 ? rcCanInit : CheckCanLongAdapterAnswer(std::span<const std::uint8_t>(got, n));
  }
  // Unlike the short form, every initialisation is logged with its numeric result.
  Log("Инициализация CAN-BUS Long получены данные : " +
      HexBytes(std::span<const std::uint8_t>(got, n)) + " Result=" + std::to_string(result));
  return result;
}

int T_CanBusLong::Exchange(std::uint8_t, std::span<const std::uint8_t> user, bool,
                           const AnswerSpec& expect, ExchangeAnswer& answer) {
  answer.Clear();
  AdvancePacketNo();
  std::vector<std::uint8_t> frames = SplitCanLongRequest(user, OwnCanNo, PacketNo);
  if (frames.empty()) return rcTooMuchData;
  // The target is the low three bytes of N, least significant first: a request starting 05 01 00
  // gives 0x000105.
  const std::uint32_t target =
      (std::uint32_t{user[0]} | (std::uint32_t{user[1]} << 8) | (std::uint32_t{user[2]} << 16));
  std::string request = ">> ";
  for (std::size_t at = 0; at < frames.size(); at += kCanFrameSize)
    request += (at ? " " : "") +
               HexBytes(std::span<const std::uint8_t>(frames.data() + at, kCanFrameSize));

  Clock& clock = GetClock();
  const int attempts = std::max(RepeatCount, 1);
  SetPortTimeouts(10, 10);
  // Input is drained once before the repeats; each attempt only purges.
  Drain();
  SetPortTimeouts(10, 10);
  int result = rcNoAnswer;
  for (int i = 0; i < attempts && result == rcNoAnswer; ++i) {
    if (Cancelled()) return rcCancelled;
    Purge();
    Log(request + SecondsStamp(clock));
    Pump();
    Progress(i);
    // A write failure ends the exchange at once rather than trying the next attempt.
    if (WriteFrame(frames) != rcOk) return rcWriteError;

    std::string line = "<< ";
    std::vector<std::uint8_t> received, data;
    const std::int64_t deadline = clock.NowMs() + std::int64_t{TimeoutSec} * 1000;
    std::uint8_t buf[kCanFrameSize];
    bool failed = false;
    while (clock.NowMs() <= deadline && result == rcNoAnswer) {
      Pump();
      if (Cancelled()) return rcCancelled;
      // With 20 bytes received, partial is 7 and the read asks for at most 6, completing the
      // second frame.
      const std::size_t partial = received.size() % kCanFrameSize;
      int n = Handle ? Handle->Read(std::span<std::uint8_t>(buf, kCanFrameSize - partial)) : -1;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) continue;
      line += HexBytes(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
      received.insert(received.end(), buf, buf + n);
      if (received.size() % kCanFrameSize != 0) continue;
      // Assembly is tried each time the bytes form whole frames, and reading stops once the result
      // is no longer rcNoAnswer.
      result = AssembleCanLongAnswer(received, OwnCanNo, target, PacketNo, data);
      line += SecondsStamp(clock) + "(1)   ";
    }
    if (result == rcNoAnswer && !received.empty()) {
      // At the deadline an incomplete tail still gets one assembly try, marked "(2)" with the byte
      // count.
      result = AssembleCanLongAnswer(received, OwnCanNo, target, PacketNo, data);
      line += " (2) n=" + std::to_string(received.size()) + SecondsStamp(clock);
    }
    Log(line);
    if (result == rcOk || result == rcNotSupported) {
      if (result == rcOk) Log(HexBytes(data) + " dl=" + std::to_string(data.size()));
      if (data.size() > expect.capacity) data.resize(expect.capacity);
      // Answer data is kept only for rcOk and rcNotSupported, cut to the caller's capacity.
      answer.data = std::move(data);
    }
    // The log line and any assembled data are kept before a lost device ends the exchange with
    // rcWriteError.
    if (failed) return rcWriteError;
  }
  return result;
}

}  // namespace ctl

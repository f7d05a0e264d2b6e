#include "comm/IpTransport.h"

#include <algorithm>

#include "comm/CanBusFrame.h"
#include "comm/Link.h"
#include "platform/Socket.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// Socket time-out of every receive and send: the receive loop polls at this pace and
// serves the message queue between polls.
constexpr int kSocketTimeoutMs = 20;
// At most this many bytes are taken from one receive.
constexpr std::size_t kMaxTake = 255;

// A socket as a byte port. Sockets have no line settings (accepted and ignored) and no
// modem lines (refused). A read returns as soon as anything has arrived.
template <class S>
class SocketPort : public BytePort {
 public:
  explicit SocketPort(std::string name) : name_(std::move(name)) {}
  S& Socket() { return socket_; }

  std::string Name() const override { return name_; }
  bool IsOpen() const override { return socket_.IsOpen(); }
  void Close() override { socket_.Close(); }
  bool SetReadTimeout(int ms) override { return socket_.SetReceiveTimeout(ms); }
  bool SetWriteTimeout(int ms) override { return socket_.SetSendTimeout(ms); }
  int Write(std::span<const std::uint8_t> bytes) override {
    return Result(socket_.Send(bytes.data(), bytes.size()));
  }
  int Read(std::span<std::uint8_t> out) override {
    return Result(socket_.Receive(out.data(), out.size()));
  }
  int Pending() override { return Result(socket_.Pending()); }
  bool Purge(bool input, bool) override {
    if (!input || !socket_.IsOpen()) return socket_.IsOpen();
    int saved = socket_.ReceiveTimeout();
    socket_.SetReceiveTimeout(0);
    // Receiving without waiting also notices a stream the peer has closed.
    std::uint8_t buf[1024];
    for (int i = 0; i < 64; ++i)
      if (socket_.Receive(buf, sizeof buf) <= 0) break;
    socket_.SetReceiveTimeout(saved);
    return true;
  }
  bool GetLine(LineSettings&) override { return true; }
  bool SetLine(const LineSettings&) override { return true; }
  bool SetDtr(bool) override { return Refuse(); }
  bool SetRts(bool) override { return Refuse(); }
  bool SetBreak(bool) override { return Refuse(); }
  bool GetModemStatus(std::uint32_t& status) override {
    status = 0;
    return Refuse();
  }
  PortError LastError() const override { return socket_.Broken() ? PortError::Gone : error_; }

 private:
  int Result(int n) {
    error_ = n < 0 ? PortError::Io : PortError::None;
    return n;
  }
  bool Refuse() {
    error_ = PortError::Refused;
    return false;
  }
  std::string name_;
  S socket_;
  PortError error_ = PortError::None;
};

// IP links get their sockets from the system factory once this module is linked.
const bool kSocketsRegistered = [] {
  PortFactory& f = SystemPorts();
  if (!f.openDatagram) f.openDatagram = OpenDatagramPort;
  if (!f.openStream) f.openStream = OpenStreamPort;
  return true;
}();

}  // namespace

std::unique_ptr<BytePort> OpenDatagramPort(const std::string& host, int port) {
  auto p = std::make_unique<SocketPort<UdpClientSocket>>(host + ":" + std::to_string(port));
  if (!p->Socket().Open(host, port)) return nullptr;
  return p;
}

std::unique_ptr<BytePort> OpenStreamPort(const std::string& host, int port, int timeoutMs) {
  auto p = std::make_unique<SocketPort<TcpClientSocket>>(host + ":" + std::to_string(port));
  if (!p->Socket().Connect(host, port, timeoutMs)) return nullptr;
  return p;
}

T_IpObmen::T_IpObmen(const TCustomLink& link, bool stream, Clock& clock, PortFactory* ports)
    : TBase_Obmen(link, clock), ports_(ports ? *ports : SystemPorts()), stream_(stream) {
  (void)kSocketsRegistered;
  if (const auto* ip = dynamic_cast<const TIPLink*>(&link)) {
    host_ = Trim(ip->IP);
    port_ = ip->Port;
  }
  // A gateway onto a CAN-BUS: raw 13-byte frames, our own number on the bus.
  if (link.Protocol == epCANbus) {
    FrameKind = kFrameCan;
    OwnCanNo = static_cast<std::uint8_t>(link.NNum);
  }
}

T_IpObmen::~T_IpObmen() {
  T_IpObmen::Close();
}

void T_IpObmen::Close() {
  if (Socket) Socket->Close();
  Socket.reset();
  pending_.clear();
}

int T_IpObmen::Open(std::string& channelName) {
  channelName = host_ + " (" + std::to_string(port_) + ") ";
  LogPrefix = host_ + " (" + IntToHex(port_, 4) + ") ";
  return Connect();
}

int T_UdpObmen::Connect() {
  Close();
  Socket = ports_.openDatagram ? ports_.openDatagram(Host(), Port()) : nullptr;
  if (!Socket) return rcNoConnectionIp;
  if (!Socket->SetReadTimeout(kSocketTimeoutMs)) return rcUdpRecvTimeout;
  if (!Socket->SetWriteTimeout(kSocketTimeoutMs)) return rcUdpSendTimeout;
  return rcOk;
}

int T_TCPObmen::Connect() {
  Close();
  // A controller behind a GPRS gateway may take a while to accept.
  const int connectMs = std::max(TimeoutSec, 3) * 1000;
  Socket = ports_.openStream ? ports_.openStream(Host(), Port(), connectMs) : nullptr;
  if (!Socket) return rcTcpConnect;
  if (!Socket->SetReadTimeout(kSocketTimeoutMs)) return rcTcpRecvTimeout;
  if (!Socket->SetWriteTimeout(kSocketTimeoutMs)) return rcTcpSendTimeout;
  return rcOk;
}

int T_IpObmen::Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
                        const AnswerSpec& expect, ExchangeAnswer& answer) {
  AdvancePacketNo();
  answer.Clear();
  std::vector<std::uint8_t> frame;
  if (FrameKind == kFrameCan) {
    if (user.size() != kCanFrameSize) return rcTooMuchData;
    frame.assign(user.begin(), user.end());
    frame[1] = static_cast<std::uint8_t>(PacketNo);
    canRequest_ = frame;
  } else {
    frame = BuildRequestFrame(address, user, forceLong);
  }
  return SendReceive(frame, expect, answer);
}

void T_IpObmen::DrainStale() {
  // Whatever waits now answers nothing we are about to ask.
  pending_.clear();
  if (Socket) Socket->Purge(true, false);
}

T_IpObmen::Block T_IpObmen::ReceiveBlock(std::int64_t deadline, int attempt, int& k,
                                         std::vector<std::uint8_t>& got,
                                         std::vector<std::uint8_t>& frame) {
  got.clear();
  frame.clear();
  Clock& clock = GetClock();
  std::uint8_t buf[1024];

  if (!stream_) {
    for (;;) {
      int n = Socket->Read(std::span<std::uint8_t>(buf, sizeof buf));
      if (n > 0) {
        got.assign(buf, buf + std::min<std::size_t>(static_cast<std::size_t>(n), kMaxTake));
        frame = got;
        return Block::Complete;
      }
      if ((n < 0 && Socket->Gone()) || clock.NowMs() >= deadline || Cancelled())
        return Block::Nothing;
      Pump();
      Progress(attempt + k);
      ++k;
    }
  }

  // A stream: collect until the frame is whole. Bytes after it stay for the next block.
  Ft12Receiver rx(ChecksumVariant);
  std::vector<std::uint8_t> can;
  bool complete = false;
  auto take = [&](std::span<const std::uint8_t> in) {
    std::size_t used;
    if (FrameKind == kFrameCan) {
      used = std::min(in.size(), kCanFrameSize - can.size());
      can.insert(can.end(), in.begin(), in.begin() + used);
      complete = can.size() == kCanFrameSize;
    } else {
      used = rx.Feed(in);
      complete = rx.Complete();
    }
    got.insert(got.end(), in.begin(), in.begin() + used);
    pending_.assign(in.begin() + used, in.end());
  };
  if (!pending_.empty()) {
    std::vector<std::uint8_t> rest = std::move(pending_);
    pending_.clear();
    take(rest);
  }
  while (!complete) {
    int n = Socket->Read(std::span<std::uint8_t>(buf, kMaxTake));
    if (n > 0) {
      take(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if ((n < 0 && Socket->Gone()) || clock.NowMs() >= deadline || Cancelled()) break;
    Pump();
    Progress(attempt + k);
    ++k;
  }
  if (complete) {
    if (FrameKind == kFrameCan)
      frame = can;
    else
      frame.assign(rx.Frame().begin(), rx.Frame().end());
    return Block::Complete;
  }
  if (got.empty()) return Block::Nothing;
  bool started = FrameKind == kFrameCan ? !can.empty() : rx.Started();
  return started ? Block::Partial : Block::Nothing;
}

int T_IpObmen::CheckBlock(std::span<const std::uint8_t> block, const AnswerSpec& expect,
                          ExchangeAnswer& answer, int previous) {
  if (FrameKind != kFrameCan) return CheckAnswer(block, expect, answer);
  if (block.size() != kCanFrameSize) return previous;
  std::vector<std::uint8_t> data;
  int result = CheckCanAnswer(block, canRequest_, OwnCanNo, expect.exactLen, data);
  if (data.size() > expect.capacity) data.resize(expect.capacity);
  answer.data = std::move(data);
  answer.control = -1;
  return result;
}

int T_IpObmen::SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                           ExchangeAnswer& answer) {
  const std::string requestLine = LogPrefix + ">> " + HexBytes(frame);
  const int attempts = std::max(RepeatCount, 1);
  int result = rcNoAnswer;
  int k = 0;
  for (int attempt = 1;
       attempt <= attempts && (result == rcNoAnswer || IsTransmissionError(result)); ++attempt) {
    Log(requestLine);
    Pump();
    Progress(attempt + k);
    if (Cancelled()) return rcCancelled;
    DrainStale();
    if (!Socket || Socket->Gone()) {
      // The connection was dropped by the other side: connect again before asking.
      int code = Connect();
      if (code != rcOk) return code;
    }
    int sent = Socket->Write(frame);
    if (sent < static_cast<int>(frame.size())) continue;
    ++k;
    const std::int64_t deadline = GetClock().NowMs() + std::int64_t{TimeoutSec} * 1000;
    for (;;) {
      std::vector<std::uint8_t> got, block;
      Block kind = ReceiveBlock(deadline, attempt, k, got, block);
      if (Cancelled()) return rcCancelled;
      if (kind == Block::Nothing) {
        if (!stream_) Log(LogPrefix + "<< ");
        break;
      }
      Log(LogPrefix + "<< " + HexBytes(got));
      if (kind == Block::Partial) {
        result = rcLessData;  // the deadline passed inside a frame
        break;
      }
      answer.Clear();
      result = CheckBlock(block, expect, answer, result);
      if (!IsPacketNumberError(result)) break;
      // Packet numbers run from 1: an answer numbered 0 comes from a controller that
      // numbers none, and ours will not come either.
      if (result == rcPacketNo && answer.control >= 0 && (answer.control & 0x0F) == 0) break;
      ++k;  // a late answer to an earlier request: wait on for ours
    }
  }
  return result;
}

}  // namespace ctl

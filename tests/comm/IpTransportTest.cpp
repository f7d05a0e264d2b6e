// The UDP and TCP transports over real sockets on 127.0.0.1 (ephemeral ports), with an
// answerer thread that plays the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "comm/CanBusFrame.h"
#include "comm/Ft12.h"
#include "comm/IpTransport.h"
#include "comm/Link.h"
#include "platform/Socket.h"

namespace ctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the answerer sends back for one request: pieces with a pause before each.
struct Piece {
  // Milliseconds slept before these bytes are sent.
  int delayMs;
  Bytes bytes;
};
using Script = std::function<std::vector<Piece>(const Bytes& request, int index)>;

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The fixed-frame FT1.2 answer (sum variant) to a request, with the answer's packet number.
Bytes Answer(const Bytes& request, Bytes data, int packetNo) {
  // A fixed request has A at offset 2, a variable one at offset 5 after the four header bytes.
  std::uint8_t address = request[0] == kStartFixed ? request[2] : request[5];
  // The control byte carries only the packet number; more than four data bytes switch to the
  // variable layout.
  return BuildFt12Frame(static_cast<std::uint8_t>(packetNo & 0x0F), address, data, data.size() > 4,
                        kCsSum);
}
int PacketOf(const Bytes& request) {
  // The low four bits of the control byte, at offset 1 or 4 depending on layout.
  return (request[0] == kStartFixed ? request[1] : request[4]) & 0x0F;
}
// The number of the request before: numbers run 1..15 and wrap to 1, never 0.
int EarlierPacket(int packetNo) {
  // For example 1 gives 15 and 7 gives 6.
  return packetNo == 1 ? 15 : packetNo - 1;
}

class UdpAnswerer {
 public:
  // The 50 ms receive time-out lets the thread see stop_ within about that long; the destructor
  // sets stop_ and then joins.
  explicit UdpAnswerer(Script script) : script_(std::move(script)) {
    EXPECT_TRUE(socket_.Bind("127.0.0.1", 0)) << socket_.LastErrorText();
    socket_.SetReceiveTimeout(50);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return socket_.LocalPort(); }
  // Incremented by the answerer thread and read by the test thread, hence atomic.
  std::atomic<int> requests{0};

 private:
  void Run() {
    std::uint8_t buf[1024];
    while (!stop_) {
      int n = socket_.Receive(buf, sizeof buf);
      // Time-outs and errors just loop back to check stop_.
      if (n <= 0) continue;
      Bytes request(buf, buf + n);
      // The index given to the script is the count before this request, starting at 0.
      for (const Piece& p : script_(request, requests++)) {
        Sleep(p.delayMs);
        // Each piece goes out as its own datagram to the sender of the request just read.
        socket_.Reply(p.bytes.data(), p.bytes.size());
      }
    }
  }
  Script script_;
  UdpServerSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TcpAnswerer {
 public:
  explicit TcpAnswerer(Script script) : script_(std::move(script)) {
    EXPECT_TRUE(listener_.Listen("127.0.0.1", 0)) << listener_.LastErrorText();
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpAnswerer() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.LocalPort(); }
  std::atomic<int> requests{0};
  std::atomic<int> connections{0};
  // Closes the connection after answering this request (by index), -1 never.
  std::atomic<int> closeAfter{-1};

 private:
  // Accepts one connection at a time, waiting 50 ms so stop_ is checked between attempts.
  void Run() {
    while (!stop_) {
      TcpClientSocket c;
      if (!listener_.Accept(c, 50)) continue;
      ++connections;
      c.SetReceiveTimeout(50);
      c.SetSendTimeout(1000);
      std::uint8_t buf[1024];
      while (!stop_) {
        int n = c.Receive(buf, sizeof buf);
        // Negative means the connection is gone and the outer loop waits for another; 0 is a
        // time-out.
        if (n < 0) break;
        if (n == 0) continue;
        // Each read is treated as one whole request.
        Bytes request(buf, buf + n);
        int index = requests++;
        for (const Piece& p : script_(request, index)) {
          Sleep(p.delayMs);
          c.Send(p.bytes.data(), p.bytes.size());
        }
        // Breaking out ends this iteration, so c goes out of scope and the next request needs a
        // new connection.
        if (index == closeAfter) break;
      }
    }
  }
  Script script_;
  TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Timeout, Repeats and NNum are the same for every test; NNum 7 reappears as the engine's own CAN
// number.
template <class LinkT>
LinkT MakeIpLink(int port, TExchangeProtocol protocol = epFT12) {
  LinkT link;
  link.IP = "127.0.0.1";
  link.Port = port;
  link.Timeout = 1;
  link.Repeats = 1;
  link.Protocol = protocol;
  link.NNum = 7;
  return link;
}

struct Logged {
  std::vector<std::string> lines;
  // Counts lines containing the prefix anywhere, not only at the start.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (auto& l : lines) n += l.find(prefix) != std::string::npos;
    return n;
  }
};

template <class Engine>
void Attach(Engine& e, Logged& log) {
  // The int argument of OnLog is ignored; log is captured by reference.
  e.OnLog = [&log](const std::string& text, int) { log.lines.push_back(text); };
}

// The first answer has the previous packet number and must be discarded without a new request,
// while the right one 30 ms later is accepted within the same wait.
TEST(UdpTransport, LateAnswerToAnEarlierRequestIsDroppedWithinTheDeadline) {
  UdpAnswerer controller([](const Bytes& req, int) {
    int pn = PacketOf(req);
    return std::vector<Piece>{
        {0, Answer(req, {0xEE, 0xEE}, EarlierPacket(pn))},  // late, older number
        {30, Answer(req, {0xC5, 0x06}, pn)}};
  });
  auto link = MakeIpLink<TUDPLink>(controller.Port());
  T_UdpObmen e(link);
  Logged log;
  Attach(e, log);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  // The name is the address, the port in parentheses and a trailing space.
  EXPECT_EQ(name, "127.0.0.1 (" + std::to_string(controller.Port()) + ") ");
  EXPECT_EQ(e.LogPrefix.rfind("127.0.0.1 (", 0), 0u);

  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(5, type), rcOk);
  // The data bytes C5 06 are read low byte first.
  EXPECT_EQ(type, 0x06C5);
  EXPECT_EQ(controller.requests, 1);  // no second request: the right answer came in time
  // Both answers are logged, the discarded one too.
  EXPECT_EQ(log.Count("<< "), 2);
}

TEST(UdpTransport, AnswerNumberedZeroIsNotWaitedPast) {
  // Packet numbers run from 1: an answer numbered 0 is from a controller that numbers none,
  // not a late one, and nothing better will come (the numbered answer sent after it here
  // only shows that the transport did not wait for it).
  UdpAnswerer controller([](const Bytes& req, int) {
    return std::vector<Piece>{{0, Answer(req, {0xC5, 0x06}, 0)},
                              {30, Answer(req, {0xC5, 0x06}, PacketOf(req))}};
  });
  auto link = MakeIpLink<TUDPLink>(controller.Port());
  link.Repeats = 1;
  T_UdpObmen e(link);
  Logged log;
  Attach(e, log);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  // An answer numbered 0 ends the exchange at once with rcPacketNo; one logged answer shows the
  // later numbered one was not read.
  EXPECT_EQ(e.ReadModuleType(5, type), rcPacketNo);
  EXPECT_EQ(log.Count("<< "), 1);
}

TEST(UdpTransport, SilentControllerIsAskedRepeatsTimesAndGivesNoAnswer) {
  UdpAnswerer controller([](const Bytes&, int) { return std::vector<Piece>{}; });
  auto link = MakeIpLink<TUDPLink>(controller.Port());
  // Each of the two tries sends a request and logs both directions.
  link.Repeats = 2;
  T_UdpObmen e(link);
  Logged log;
  Attach(e, log);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::vector<std::uint8_t> data;
  EXPECT_EQ(e.ReadParam(5, 0xF000, 2, true, false, data), rcNoAnswer);
  EXPECT_EQ(controller.requests, 2);
  EXPECT_EQ(log.Count(">> "), 2);
  EXPECT_EQ(log.Count("<< "), 2);  // UDP logs the bare answer line when nothing came
}

TEST(UdpTransport, CanBusFramesTravelAsThirteenByteDatagrams) {
  // The gateway answers first with a frame of the previous packet, then the right one.
  UdpAnswerer controller([](const Bytes& req, int) {
    // Every CAN request is one datagram of kCanFrameSize bytes; the answers swap offsets 0 and 5
    // of the request.
    EXPECT_EQ(req.size(), kCanFrameSize);
    Bytes late(13, 0), right(13, 0);
    for (Bytes* f : {&late, &right}) {
      (*f)[0] = req[5];  // to us
      (*f)[5] = req[0];  // from the asked controller
      (*f)[4] = 3;       // two data bytes
      (*f)[6] = 0xC8;
      (*f)[7] = 0x06;
    }
    // Flipping bit 0x20 gives another number in the CAN run, which steps by 0x20.
    late[1] = static_cast<std::uint8_t>(req[1] ^ 0x20);
    right[1] = req[1];
    return std::vector<Piece>{{0, late}, {20, right}};
  });
  auto link = MakeIpLink<TUDPLink>(controller.Port(), epCANbus);
  T_UdpObmen e(link);
  // The CAN protocol selects the CAN frame kind and takes NNum as the engine's own CAN number.
  EXPECT_EQ(e.FrameKind, kFrameCan);
  EXPECT_EQ(e.OwnCanNo, 7);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(12, type), rcOk);
  // C8 06, low byte first.
  EXPECT_EQ(type, 0x06C8);
}

// Names under .invalid never resolve, so Open fails with the IP connection code before any
// exchange.
TEST(UdpTransport, UnknownHostCannotBeReached) {
  TUDPLink link = MakeIpLink<TUDPLink>(5000);
  link.IP = "no-such-host.invalid";
  T_UdpObmen e(link);
  std::string name;
  EXPECT_EQ(e.Open(name), rcNoConnectionIp);
}

// Answers split into pieces at chosen places, as a stream may deliver them.
struct SplitCase {
  const char* what;
  std::function<std::vector<Piece>(const Bytes& req)> pieces;
  int result;
};

// Each case gets a fresh answerer and link; the transport gathers bytes until the frame is whole
// or the wait ends.
TEST(TcpTransport, SplitAnswersAreCollectedUntilTheFrameIsWhole) {
  const SplitCase cases[] = {
      {"two segments",
       [](const Bytes& req) {
         Bytes a = Answer(req, {0xC5, 0x06}, PacketOf(req));
         return std::vector<Piece>{{0, Bytes(a.begin(), a.begin() + 4)},
                                   {80, Bytes(a.begin() + 4, a.end())}};
       },
       rcOk},
      {"byte by byte after noise",
       [](const Bytes& req) {
         Bytes a = Answer(req, {0xC5, 0x06}, PacketOf(req));
         std::vector<Piece> out{{0, {0x00, 0xFF}}};
         for (std::uint8_t b : a) out.push_back({5, {b}});
         return out;
       },
       rcOk},
      {"late answer and ours in one segment",
       [](const Bytes& req) {
         // The late frame shares a segment with the first three bytes of the right one, which must
         // be kept for the next frame, not thrown away with the late one.
         Bytes late = Answer(req, {0xEE, 0xEE}, EarlierPacket(PacketOf(req)));
         Bytes ours = Answer(req, {0xC5, 0x06}, PacketOf(req));
         late.insert(late.end(), ours.begin(), ours.begin() + 3);
         return std::vector<Piece>{{0, late}, {30, Bytes(ours.begin() + 3, ours.end())}};
       },
       rcOk},
      {"half a frame, then silence",
       [](const Bytes& req) {
         Bytes a = Answer(req, {0xC5, 0x06}, PacketOf(req));
         // Five bytes are one past the header; the rest never comes, so the wait ends with
         // rcLessData.
         return std::vector<Piece>{{0, Bytes(a.begin(), a.begin() + 5)}};
       },
       rcLessData},
  };
  for (const SplitCase& c : cases) {
    // The script captures c by reference; the answerer is destroyed at the end of each iteration,
    // before c changes.
    TcpAnswerer controller([&](const Bytes& req, int) { return c.pieces(req); });
    auto link = MakeIpLink<TTCPLink>(controller.Port());
    T_TCPObmen e(link);
    std::string name;
    ASSERT_EQ(e.Open(name), rcOk) << c.what;
    std::uint16_t type = 0;
    EXPECT_EQ(e.ReadModuleType(5, type), c.result) << c.what;
    if (c.result == rcOk) {
      EXPECT_EQ(type, 0x06C5) << c.what;
    }
  }
}

TEST(TcpTransport, CanBusFramesSplitAcrossSegments) {
  // The 13-byte CAN answer arrives as six bytes, then seven more after 40 ms.
  TcpAnswerer controller([](const Bytes& req, int) {
    Bytes f(13, 0);
    f[0] = req[5];
    f[1] = req[1];
    f[5] = req[0];
    f[4] = 3;
    f[6] = 0x08;
    f[7] = 0x11;
    return std::vector<Piece>{{0, Bytes(f.begin(), f.begin() + 6)},
                              {40, Bytes(f.begin() + 6, f.end())}};
  });
  auto link = MakeIpLink<TTCPLink>(controller.Port(), epCANbus);
  T_TCPObmen e(link);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(3, type), rcOk);
  // 08 11, low byte first.
  EXPECT_EQ(type, 0x1108);
}

TEST(TcpTransport, RefusedConnectionGivesTheTcpCode) {
  int port;
  {
    // The listener closes at the end of this block, so nobody is listening on the port when Open
    // connects.
    TcpListener l;  // a port that was free a moment ago and has nobody listening now
    ASSERT_TRUE(l.Listen("127.0.0.1", 0));
    port = l.LocalPort();
  }
  auto link = MakeIpLink<TTCPLink>(port);
  T_TCPObmen e(link);
  std::string name;
  EXPECT_EQ(e.Open(name), rcTcpConnect);
}

TEST(TcpTransport, DroppedConnectionIsMadeAgainForTheNextRequest) {
  TcpAnswerer controller([](const Bytes& req, int) {
    return std::vector<Piece>{{0, Answer(req, {0xC5, 0x06}, PacketOf(req))}};
  });
  // The answerer hangs up after answering the first request, index 0.
  controller.closeAfter = 0;
  auto link = MakeIpLink<TTCPLink>(controller.Port());
  T_TCPObmen e(link);
  std::string name;
  ASSERT_EQ(e.Open(name), rcOk);
  std::uint16_t type = 0;
  EXPECT_EQ(e.ReadModuleType(5, type), rcOk);
  Sleep(50);  // the controller hangs up
  type = 0;
  // The second read finds the connection closed and connects again, which the count of two
  // accepted connections confirms.
  EXPECT_EQ(e.ReadModuleType(5, type), rcOk);
  EXPECT_EQ(type, 0x06C5);
  EXPECT_EQ(controller.connections, 2);
}

}  // namespace
}  // namespace ctl

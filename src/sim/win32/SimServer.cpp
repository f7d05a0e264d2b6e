// The carriers of the simulator on Windows: TCP and UDP servers on Winsock and a real COM
// port, served by one loop. The sockets are waited for with WSAPoll; a COM port cannot be
// waited for together with them, so while one is open the loop looks at it every few
// milliseconds. Wake sends a datagram to a socket of the loop's own.
#include "sim/SimServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/win32/WinText.h"

namespace ctl::sim {

namespace {
// A connection accepted beyond this count is closed at once in RunOnce.
constexpr size_t kMaxTcpConnections = 16;
// A new peer beyond this count evicts the peer whose last datagram is oldest.
constexpr size_t kMaxUdpPeers = 64;
// How often the loop looks at an open COM port: a few byte times at 9600 bit/s.
constexpr int kComPollMs = 4;

// Sockets are kept as int in this class, with -1 meaning none; this turns one back into a SOCKET.
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

std::string WsaError(const std::string& what) {
  return what + ": " + WinErrorText(static_cast<DWORD>(WSAGetLastError()));
}

// Stores the message when the caller asked for one and always returns false, so a failure path
// reads "return SetError(...)".
bool SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// A non-blocking socket that no started program inherits, or -1.
int NewSocket(int type) {
  SOCKET s = WSASocketW(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, nullptr,
                        0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  u_long nb = 1;
  // Non-blocking, so accept, recv, recvfrom and send in RunOnce return WSAEWOULDBLOCK instead of
  // stalling the loop.
  ioctlsocket(s, FIONBIO, &nb);
  if (type == SOCK_DGRAM) {
    // A datagram to a peer that has gone must not make the next receive fail.
    BOOL report = FALSE;
    DWORD got = 0;
    WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12) /* SIO_UDP_CONNRESET */, &report, sizeof report, nullptr,
             0, &got, nullptr, nullptr);
  }
  return static_cast<int>(s);
}

void CloseSocket(int& fd) {
  if (fd >= 0) closesocket(S(fd));
  fd = -1;
}

bool Resolve(const std::string& host, int port, sockaddr_in& sa, std::string* error) {
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  // An empty host or "localhost" becomes the loopback address; names are never looked up, so any
  // other name fails here with the message.
  std::string h = host.empty() || host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, h.c_str(), &sa.sin_addr) != 1)
    return SetError(error, "not an IPv4 address: " + host);
  return true;
}

int BoundPort(int fd) {
  sockaddr_in sa{};
  int len = sizeof sa;
  // Gives the port the system chose when port 0 was asked for, or 0 when it cannot be read.
  if (getsockname(S(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::string PeerName(const sockaddr_in& sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(sa.sin_port));
}

bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR; }
}  // namespace

SimServer::SimServer(SimBus& bus) : bus_(bus) {
  WSADATA data;
  // Without Winsock no wake sockets are made, and ListenTcp and ListenUdp refuse.
  winsock_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!winsock_) return;
  // The wake socket: a datagram socket on 127.0.0.1 that the loop always waits on, and a
  // second one connected to it that Wake sends from.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The port is left at 0 so bind picks a free loopback port; getsockname writes it back into sa
  // for the connect below.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = NewSocket(SOCK_DGRAM), w = NewSocket(SOCK_DGRAM);
  int len = sizeof sa;
  if (r >= 0 && w >= 0 && bind(S(r), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(S(r), reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
      connect(S(w), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    wake_[0] = r;
    wake_[1] = w;
  } else {
    // On any failure both are closed and wake_ is not set, so Wake sends nothing and a stopping
    // thread notices only at the end of its current wait.
    CloseSocket(r);
    CloseSocket(w);
  }
}

SimServer::~SimServer() {
  // Stop comes first so the loop thread no longer touches the sockets that Close and the lines
  // below close; WSACleanup runs last, after every socket is gone.
  Stop();
  Close();
  CloseSocket(wake_[0]);
  CloseSocket(wake_[1]);
  if (winsock_) WSACleanup();
}

void SimServer::Close() {
  if (com_) com_->Close();
  com_.reset();
  // Resetting comConn_ drops its SimLine together with any bytes not yet written.
  comConn_ = Conn{};
  for (Conn& c : tcp_) CloseSocket(c.fd);
  tcp_.clear();
  CloseSocket(tcpListen_);
  CloseSocket(udp_);
  peers_.clear();
}

bool SimServer::OpenPty(const LineOptions&, std::string* error) {
  return SetError(error,
                  "a pseudo-terminal is not available on Windows: give --com N to answer on "
                  "the serial port COMN");
}

bool SimServer::LinkCom(int, std::string* error) {
  return SetError(error, "no pseudo-terminal to publish on Windows");
}

bool SimServer::OpenComPort(int number, int baud, const LineOptions& line, std::string* error) {
  if (number < 1 || number > 256) return SetError(error, "COM number out of range 1..256");
  std::string name = "COM" + std::to_string(number);
  auto port = std::make_unique<SerialPort>();
  if (!port->Open(name)) return SetError(error, name + ": " + port->ErrorText());
  if (!port->SetLine(baud, false, false, false)) {
    std::string e = name + ": " + port->ErrorText();
    return SetError(error, e);
  }
  port->Purge(true, true);
  com_ = std::move(port);
  comConn_ = Conn{};
  // A COM port has one SimLine for as long as it is open, whereas TCP gets a new one for each
  // accepted connection.
  comConn_.line = std::make_unique<SimLine>(bus_, line, "com " + name, false);
  return true;
}

bool SimServer::ListenTcp(const std::string& host, int port, const LineOptions& line,
                          std::string* error) {
  if (!winsock_) return SetError(error, "Winsock is not available");
  sockaddr_in sa;
  if (!Resolve(host, port, sa, error)) return false;
  int fd = NewSocket(SOCK_STREAM);
  if (fd < 0) return SetError(error, WsaError("socket"));
  // Not SO_REUSEADDR: on Windows it lets another program take the same port.
  BOOL excl = TRUE;
  setsockopt(S(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl),
             sizeof excl);
  // Backlog 8; connections past kMaxTcpConnections are accepted and closed in RunOnce anyway.
  if (bind(S(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(S(fd), 8) != 0) {
    std::string e = WsaError("TCP " + host + ":" + std::to_string(port));
    CloseSocket(fd);
    return SetError(error, e);
  }
  tcpListen_ = fd;
  // Kept so that a caller who asked for port 0 can learn the real one.
  tcpPort_ = BoundPort(fd);
  // Copied into the SimLine of every connection accepted later.
  tcpLine_ = line;
  return true;
}

bool SimServer::ListenUdp(const std::string& host, int port, const LineOptions& line,
                          std::string* error) {
  if (!winsock_) return SetError(error, "Winsock is not available");
  sockaddr_in sa;
  if (!Resolve(host, port, sa, error)) return false;
  int fd = NewSocket(SOCK_DGRAM);
  if (fd < 0) return SetError(error, WsaError("socket"));
  BOOL excl = TRUE;
  setsockopt(S(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl),
             sizeof excl);
  if (bind(S(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::string e = WsaError("UDP " + host + ":" + std::to_string(port));
    CloseSocket(fd);
    return SetError(error, e);
  }
  udp_ = fd;
  udpPort_ = BoundPort(fd);
  udpLine_ = line;
  return true;
}

void SimServer::Wake() {
  if (wake_[1] >= 0) {
    char b = 1;
    // One byte is enough, because any datagram on wake_[0] ends the WSAPoll in RunOnce, which then
    // drains them all.
    send(S(wake_[1]), &b, 1, 0);
  }
}

// Sends as much of c.pending as the socket takes now. The rest stays and is sent when WSAPoll
// reports POLLWRNORM, which RunOnce asks for only while pending is non-empty.
void SimServer::Flush(Conn& c) {
  while (!c.pending.empty() && c.fd >= 0) {
    int n = send(S(c.fd), c.pending.data(), int(c.pending.size()), 0);
    if (n > 0) {
      c.pending.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && WouldBlock(WSAGetLastError())) return;
    c.pending.clear();  // the peer is gone; its socket is closed when reading fails
    return;
  }
}

void SimServer::FlushCom() {
  if (!com_ || comConn_.pending.empty()) return;
  int n = com_->Write(reinterpret_cast<const uint8_t*>(comConn_.pending.data()),
                      comConn_.pending.size(), 50);
  // A short write keeps the remainder for the next call, and n == 0 keeps everything.
  if (n > 0)
    comConn_.pending.erase(0, size_t(n));
  else if (n < 0)
    comConn_.pending.clear();  // the port failed: nothing waits for these bytes any more
}

void SimServer::WriteDue(Conn& c, bool stream) {
  if (!c.line) return;
  // Poll runs before TakeDue, the same order that the UDP peers follow at the end of RunOnce.
  c.line->Poll();
  for (std::string& chunk : c.line->TakeDue()) {
    // A peer that never reads does not make the simulator grow without end.
    if (c.pending.size() > (1u << 20)) continue;
    c.pending += chunk;
    // Each chunk goes out on its own, so split answers arrive in pieces.
    if (&c == &comConn_)
      FlushCom();
    else
      Flush(c);
  }
  (void)stream;
}

void SimServer::ServeUdp() {
  // At most 64 datagrams are read per call, so a flood on UDP cannot hold up the TCP connections
  // and the COM port; the rest waits for the next round. A datagram longer than buf fails with
  // WSAEMSGSIZE and is skipped.
  for (int i = 0; i < 64; ++i) {
    char buf[2048];
    sockaddr_in from{};
    int len = sizeof from;
    int n = recvfrom(S(udp_), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      int e = WSAGetLastError();
      // A refusal of an earlier answer (the peer went away) is no reason to stop reading.
      if (e == WSAECONNRESET || e == WSAEMSGSIZE) continue;
      // Any other error ends this round, including WSAEWOULDBLOCK once nothing more is queued.
      return;
    }
    // The raw sockaddr_in bytes are the peer's key, and later the destination that sendto uses for
    // its answers.
    std::string key(reinterpret_cast<char*>(&from), sizeof from);
    auto it =
        std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.addr == key; });
    if (it == peers_.end()) {
      if (peers_.size() >= kMaxUdpPeers) {
        // Eviction removes the peer with the smallest lastMs, together with its SimLine and
        // anything it had not yet sent.
        auto oldest =
            std::min_element(peers_.begin(), peers_.end(),
                             [](const Peer& a, const Peer& b) { return a.lastMs < b.lastMs; });
        peers_.erase(oldest);
      }
      Peer p;
      p.addr = key;
      p.line = std::make_unique<SimLine>(bus_, udpLine_, "udp " + PeerName(from), true);
      peers_.push_back(std::move(p));
      it = peers_.end() - 1;
    }
    it->lastMs = bus_.GetClock().NowMs();
    it->line->Receive(std::string_view(buf, size_t(n)));
  }
}

void SimServer::ServePtyWatch() {}

void SimServer::RunOnce(int maxWaitMs) {
  // timeout starts at maxWaitMs and is lowered to the nearest due time of any line, so a delayed
  // answer leaves on time. For example, with now 1000, a line due at 1030 and maxWaitMs 100, the
  // wait is 30; a line already overdue gives 0.
  int64_t now = bus_.GetClock().NowMs();
  int timeout = maxWaitMs;
  {
    // The lines are read under the same mutex that covers the serving part below; the wait itself
    // runs without it.
    std::lock_guard<std::mutex> lock(mutex_);
    auto consider = [&](const SimLine* l) {
      if (!l) return;
      int64_t due = l->NextDueMs();
      if (due >= 0) timeout = int(std::clamp<int64_t>(due - now, 0, timeout));
    };
    consider(comConn_.line.get());
    for (auto& c : tcp_) consider(c.line.get());
    for (auto& p : peers_) consider(p.line.get());
  }
  // The COM port cannot be in the poll set, so the wait is cut to kComPollMs so that the port is
  // read often enough.
  if (com_) timeout = std::min(timeout, kComPollMs);
  std::vector<WSAPOLLFD> fds;
  auto add = [&](int fd, bool out) {
    WSAPOLLFD p{};
    p.fd = S(fd);
    p.events = short(POLLRDNORM | (out ? POLLWRNORM : 0));
    fds.push_back(p);
  };
  // Each index records where a socket's slot sits in fds, since an absent socket takes no slot;
  // the TCP connections follow in the order of tcp_.
  size_t wakeAt = fds.size();
  if (wake_[0] >= 0) add(wake_[0], false);
  size_t listenAt = fds.size();
  if (tcpListen_ >= 0) add(tcpListen_, false);
  size_t udpAt = fds.size();
  if (udp_ >= 0) add(udp_, false);
  size_t firstTcp = fds.size();
  for (auto& c : tcp_) add(c.fd, !c.pending.empty());
  // With nothing to poll, the thread just sleeps for the timeout.
  int r = fds.empty() ? (Sleep(DWORD(timeout)), 0)
                      : WSAPoll(fds.data(), ULONG(fds.size()), timeout);
  if (r < 0) {
    // A failed wait must not turn the loop into a busy one.
    Sleep(DWORD(std::min(timeout, 10)));
    // Cleared revents make every socket test below fail, so in this round only the COM port and
    // due answers are served.
    for (auto& p : fds) p.revents = 0;
  }

  // Held for the rest of the round, covering every use of the lines and connections below.
  std::lock_guard<std::mutex> lock(mutex_);
  char buf[4096];
  if (wake_[0] >= 0 && (fds[wakeAt].revents & POLLRDNORM)) {
    // Every wake datagram is drained so that the next poll does not return at once.
    while (recv(S(wake_[0]), buf, sizeof buf, 0) > 0) {
    }
  }
  if (com_) {
    int n;
    // Reads until Read gives no more bytes, handing each piece to the COM port's line.
    while ((n = com_->Read(reinterpret_cast<uint8_t*>(buf), sizeof buf, 0)) > 0)
      comConn_.line->Receive(std::string_view(buf, size_t(n)));
    FlushCom();
  }
  if (tcpListen_ >= 0 && (fds[listenAt].revents & POLLRDNORM)) {
    for (;;) {
      sockaddr_in from{};
      int len = sizeof from;
      // Accepts until the non-blocking listener has nothing more to give, at which point accept
      // returns INVALID_SOCKET.
      SOCKET s = accept(S(tcpListen_), reinterpret_cast<sockaddr*>(&from), &len);
      if (s == INVALID_SOCKET) break;
      int fd = static_cast<int>(s);
      // Over the limit the connection is accepted and then closed, so the client sees it end
      // instead of waiting in the backlog.
      if (tcp_.size() >= kMaxTcpConnections) {
        CloseSocket(fd);
        continue;
      }
      u_long nb = 1;
      ioctlsocket(s, FIONBIO, &nb);
      // Accepted sockets are made non-blocking and non-inheritable here, as NewSocket does for the
      // sockets it creates.
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      BOOL one = TRUE;
      // Nagle is turned off so that each chunk WriteDue sends leaves at once.
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      Conn c;
      c.fd = fd;
      c.line = std::make_unique<SimLine>(bus_, tcpLine_, "tcp " + PeerName(from), false);
      bus_.Log("[" + c.line->Name() + "] connected");
      tcp_.push_back(std::move(c));
    }
  }
  // POLLERR is served as well; ServeUdp skips WSAECONNRESET and WSAEMSGSIZE and stops at any other
  // error.
  if (udp_ >= 0 && (fds[udpAt].revents & (POLLRDNORM | POLLERR))) ServeUdp();
  // fds[firstTcp + i] lines up with tcp_[i] because fds was built before this round's accepts.
  // Those new connections were appended to tcp_ and lie beyond fds, so the first bound leaves them
  // out until the next round.
  for (size_t i = 0; i + firstTcp < fds.size() && i < tcp_.size(); ++i) {
    short ev = fds[firstTcp + i].revents;
    Conn& c = tcp_[i];
    // Hang-up and error lead to a read too; recv then returns 0 or fails, and the socket is
    // closed.
    if (ev & (POLLRDNORM | POLLHUP | POLLERR)) {
      int n = recv(S(c.fd), buf, sizeof buf, 0);
      if (n > 0) {
        c.line->Receive(std::string_view(buf, size_t(n)));
      } else if (n == 0 || !WouldBlock(WSAGetLastError())) {
        bus_.Log("[" + c.line->Name() + "] disconnected");
        // The socket is only closed here and removed from tcp_ after the loop, so the indexes into
        // fds stay valid until then.
        CloseSocket(c.fd);
      }
    }
    // The c.fd test skips a connection that was closed just above.
    if ((ev & POLLWRNORM) && c.fd >= 0) Flush(c);
  }
  tcp_.erase(std::remove_if(tcp_.begin(), tcp_.end(), [](const Conn& c) { return c.fd < 0; }),
             tcp_.end());

  if (com_) WriteDue(comConn_, true);
  for (auto& c : tcp_) WriteDue(c, true);
  for (auto& p : peers_) {
    p.line->Poll();
    for (std::string& chunk : p.line->TakeDue()) {
      // Each chunk goes out as one datagram to the address stored as the peer's key.
      sendto(S(udp_), chunk.data(), int(chunk.size()), 0,
             reinterpret_cast<const sockaddr*>(p.addr.data()), int(p.addr.size()));
    }
  }
}

void SimServer::Run(const std::atomic<bool>& stop) {
  while (!stop.load()) RunOnce(100);
}

void SimServer::Start() {
  if (thread_.joinable()) return;
  // Reset before the thread starts, so a server that was stopped can be started again.
  stop_ = false;
  thread_ = std::thread([this] { Run(stop_); });
}

void SimServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  // Wake ends a WSAPoll that could otherwise wait up to 100 ms, so join returns promptly.
  Wake();
  thread_.join();
}

}  // namespace ctl::sim

/*
 * Carries bytes between operating-system endpoints and SimLine objects. These are one
 * pseudo-terminal, a TCP listener with one line per accepted connection, and a UDP socket with one
 * line per peer address. RunOnce is one round: it shortens the poll timeout to the earliest line
 * deadline, polls every descriptor, feeds what it reads to the lines, then runs each line's timers
 * and writes answers that are due. The wake_ self-pipe lets Stop interrupt poll, and mutex_ is
 * held while line state is used, but not during poll. Start runs rounds on a thread until Stop.
 */
#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "comm/PortList.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace ctl::sim {

namespace {
// A connection beyond the TCP limit is closed as soon as it is accepted. A new UDP peer beyond its
// limit evicts the least recently heard peer together with that peer's line state.
constexpr size_t kMaxTcpConnections = 16;
constexpr size_t kMaxUdpPeers = 64;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool Resolve(const std::string& host, int port, sockaddr_in& sa, std::string* error) {
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  // Only IPv4 literals are accepted, with no name lookup. An empty host or "localhost" means the
  // loopback address.
  std::string h = host.empty() || host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, h.c_str(), &sa.sin_addr) != 1)
    return SetError(error, "not an IPv4 address: " + host);
  return true;
}

// Reports the port actually bound, which matters when port 0 was requested. Returns 0 on failure.
int BoundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::string PeerName(const sockaddr_in& sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(sa.sin_port));
}
}  // namespace

SimServer::SimServer(SimBus& bus) : bus_(bus) {
  // Both ends are non-blocking, so Wake never blocks and draining stops once the pipe is empty.
  if (pipe(wake_) == 0) {
    SetNonBlocking(wake_[0]);
    SetNonBlocking(wake_[1]);
    fcntl(wake_[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake_[1], F_SETFD, FD_CLOEXEC);
  }
}

SimServer::~SimServer() {
  // The thread is stopped before the descriptors it polls are closed.
  Stop();
  Close();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void SimServer::Close() {
  if (!comLink_.empty()) {
    // Only our own link is removed: someone may have replaced it meanwhile.
    char target[4096];
    ssize_t n = readlink(comLink_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == ptyPath_) unlink(comLink_.c_str());
    comLink_.clear();
  }
  if (ptyWatch_ >= 0) close(ptyWatch_);
  if (pty_.fd >= 0) close(pty_.fd);
  if (ptySlave_ >= 0) close(ptySlave_);
  pty_ = Conn{};
  ptySlave_ = -1;
  ptyWatch_ = -1;
  for (Conn& c : tcp_) close(c.fd);
  tcp_.clear();
  if (tcpListen_ >= 0) close(tcpListen_);
  tcpListen_ = -1;
  if (udp_ >= 0) close(udp_);
  udp_ = -1;
  peers_.clear();
}

bool SimServer::OpenPty(const LineOptions& line, std::string* error) {
  // Raw mode on both ends keeps the terminal layer from echoing or translating bytes, such as CR
  // into LF.
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SetError(error, Errno("posix_openpt"));
  char name[256] = {};
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    close(fd);
    return SetError(error, Errno("pseudo-terminal"));
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  // Holding the slave open keeps the master readable while the computer closes and
  // reopens its port.
  ptySlave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (ptySlave_ >= 0 && tcgetattr(ptySlave_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(ptySlave_, TCSANOW, &t);
  }
  pty_.fd = fd;
  pty_.line = std::make_unique<SimLine>(bus_, line, std::string("pty ") + name, false);
  ptyPath_ = name;
  // When the computer closes its port the line starts afresh, as a modem hangs up when DTR
  // drops; our own slave handle is already open, so only the computer's opens and closes
  // are seen.
  ptyWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A failed watch is not an error. The line still works, but closes by the computer go unseen.
  if (ptyWatch_ >= 0 &&
      inotify_add_watch(ptyWatch_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    close(ptyWatch_);
    ptyWatch_ = -1;
  }
  return true;
}

bool SimServer::LinkCom(int number, std::string* error) {
  if (ptyPath_.empty()) return SetError(error, "no pseudo-terminal to publish");
  if (number < 1 || number > 256) return SetError(error, "COM number out of range 1..256");
  std::string dir = DefaultPortsDir();
  if (!ForceDirectories(dir)) return SetError(error, "cannot create the ports folder " + dir);
  std::string link = IncludeTrailingSeparator(dir) + "com" + std::to_string(number);
  struct stat st {};
  // lstat finds any existing entry, and stat then follows it. A link whose target exists is
  // refused, while a dangling link is removed and replaced.
  if (lstat(link.c_str(), &st) == 0) {
    struct stat target {};
    if (stat(link.c_str(), &target) == 0)
      return SetError(error, "COM" + std::to_string(number) + " is taken: " + link +
                                 " points to an existing device");
    if (unlink(link.c_str()) != 0)
      return SetError(error, Errno("cannot remove the stale link " + link));
  }
  if (symlink(ptyPath_.c_str(), link.c_str()) != 0)
    return SetError(error, Errno("cannot create " + link));
  comLink_ = link;
  return true;
}

bool SimServer::ListenTcp(const std::string& host, int port, const LineOptions& line,
                          std::string* error) {
  sockaddr_in sa;
  if (!Resolve(host, port, sa, error)) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SetError(error, Errno("socket"));
  int one = 1;
  // SO_REUSEADDR lets a restarted simulator bind the same port while old connections linger. Every
  // accepted connection gets its own SimLine built from tcpLine_.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
    std::string e = Errno("TCP " + host + ":" + std::to_string(port));
    close(fd);
    return SetError(error, e);
  }
  tcpListen_ = fd;
  tcpPort_ = BoundPort(fd);
  tcpLine_ = line;
  return true;
}

bool SimServer::ListenUdp(const std::string& host, int port, const LineOptions& line,
                          std::string* error) {
  sockaddr_in sa;
  if (!Resolve(host, port, sa, error)) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SetError(error, Errno("socket"));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::string e = Errno("UDP " + host + ":" + std::to_string(port));
    close(fd);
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
    // A failed write is ignored: a full pipe already holds a byte that wakes poll.
    ssize_t r = write(wake_[1], &b, 1);
    (void)r;
  }
}

void SimServer::Flush(Conn& c) {
  while (!c.pending.empty() && c.fd >= 0) {
    // MSG_NOSIGNAL avoids SIGPIPE on a closed socket. The pty master is not a socket, so ENOTSOCK
    // falls back to write.
    ssize_t n = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(c.fd, c.pending.data(), c.pending.size());
    if (n > 0) {
      c.pending.erase(0, size_t(n));
      continue;
    }
    // On EAGAIN the rest stays pending, and RunOnce asks for POLLOUT in the next round.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    c.pending.clear();  // the peer is gone; its socket is closed when reading fails
    return;
  }
}

void SimServer::WriteDue(Conn& c, bool stream) {
  if (!c.line) return;
  // Poll must run before TakeDue, as SimLine requires, so the line's timers have produced their
  // chunks.
  c.line->Poll();
  for (std::string& chunk : c.line->TakeDue()) {
    // A peer that never reads does not make the simulator grow without end.
    if (c.pending.size() > (1u << 20)) continue;
    c.pending += chunk;
    Flush(c);  // each chunk goes out on its own, so split answers arrive in pieces
  }
  (void)stream;
}

void SimServer::ServeUdp() {
  // At most 64 datagrams per round, so one busy peer cannot starve the other descriptors. A
  // datagram longer than the 2048-byte buffer is truncated by recvfrom.
  for (int i = 0; i < 64; ++i) {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    // Peers are keyed by the raw bytes of the sender's address. from is zeroed first, so its
    // padding compares equal.
    std::string key(reinterpret_cast<char*>(&from), sizeof from);
    auto it =
        std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.addr == key; });
    if (it == peers_.end()) {
      if (peers_.size() >= kMaxUdpPeers) {
        auto oldest =
            std::min_element(peers_.begin(), peers_.end(),
                             [](const Peer& a, const Peer& b) { return a.lastMs < b.lastMs; });
        peers_.erase(oldest);
      }
      Peer p;
      p.addr = key;
      p.line = std::make_unique<SimLine>(bus_, udpLine_, "udp " + PeerName(from), true);
      peers_.push_back(std::move(p));
      // erase and push_back can move elements, so the iterator is set again to the new last peer.
      it = peers_.end() - 1;
    }
    it->lastMs = bus_.GetClock().NowMs();
    it->line->Receive(std::string_view(buf, size_t(n)));
  }
}

void SimServer::ServePtyWatch() {
  alignas(inotify_event) char buf[4096];
  bool closed = false, opened = false;
  ssize_t n;
  while ((n = read(ptyWatch_, buf, sizeof buf)) > 0) {
    // Events have variable length, a header plus ev->len name bytes, and one read can return
    // several of them.
    for (ssize_t i = 0; i + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
      if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) closed = true;
      if (ev->mask & IN_OPEN) opened = true;
      i += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  if (closed) {
    bus_.Log("[" + pty_.line->Name() + "] port closed by the computer");
    // A close resets the line and discards unsent output. An open is only logged.
    pty_.line->Reset();
    pty_.pending.clear();
  }
  if (opened) bus_.Log("[" + pty_.line->Name() + "] port opened by the computer");
}

void SimServer::RunOnce(int maxWaitMs) {
  int64_t now = bus_.GetClock().NowMs();
  int timeout = maxWaitMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto consider = [&](const SimLine* l) {
      if (!l) return;
      int64_t due = l->NextDueMs();
      // The timeout is clamped to 0 through maxWaitMs. With maxWaitMs 100, a line due in 30 ms
      // gives 30, and one due 5 ms ago gives 0.
      if (due >= 0) timeout = int(std::clamp<int64_t>(due - now, 0, timeout));
    };
    consider(pty_.line.get());
    for (auto& c : tcp_) consider(c.line.get());
    for (auto& p : peers_) consider(p.line.get());
  }
  std::vector<pollfd> fds;
  // The order of entries pushed here must match the order in which k walks them after poll.
  // firstTcp marks where the TCP entries begin.
  fds.push_back({wake_[0], POLLIN, 0});
  // The watch comes first: a close seen in the same round belongs to an earlier session.
  if (ptyWatch_ >= 0) fds.push_back({ptyWatch_, POLLIN, 0});
  if (pty_.fd >= 0)
    fds.push_back({pty_.fd, short(POLLIN | (pty_.pending.empty() ? 0 : POLLOUT)), 0});
  if (tcpListen_ >= 0) fds.push_back({tcpListen_, POLLIN, 0});
  if (udp_ >= 0) fds.push_back({udp_, POLLIN, 0});
  size_t firstTcp = fds.size();
  for (auto& c : tcp_) fds.push_back({c.fd, short(POLLIN | (c.pending.empty() ? 0 : POLLOUT)), 0});
  int r = poll(fds.data(), fds.size(), timeout);
  // Any poll error other than EINTR ends the round without serving anything.
  if (r < 0 && errno != EINTR) return;

  std::lock_guard<std::mutex> lock(mutex_);
  char buf[4096];
  size_t k = 0;
  // The wake bytes are drained so the next poll does not return at once.
  if (fds[k++].revents & POLLIN) {
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
  }
  if (ptyWatch_ >= 0) {
    if (fds[k++].revents & POLLIN) ServePtyWatch();
  }
  if (pty_.fd >= 0) {
    short ev = fds[k++].revents;
    if (ev & POLLIN) {
      ssize_t n;
      while ((n = read(pty_.fd, buf, sizeof buf)) > 0)
        pty_.line->Receive(std::string_view(buf, size_t(n)));
    }
    if (ev & POLLOUT) Flush(pty_);
  }
  if (tcpListen_ >= 0) {
    if (fds[k++].revents & POLLIN) {
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Connections accepted here have no pollfd yet. The bound on the loop below keeps them out
        // until the next round.
        int fd = accept4(tcpListen_, reinterpret_cast<sockaddr*>(&from), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (tcp_.size() >= kMaxTcpConnections) {
          close(fd);
          continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Conn c;
        c.fd = fd;
        c.line = std::make_unique<SimLine>(bus_, tcpLine_, "tcp " + PeerName(from), false);
        bus_.Log("[" + c.line->Name() + "] connected");
        tcp_.push_back(std::move(c));
      }
    }
  }
  if (udp_ >= 0) {
    if (fds[k++].revents & POLLIN) ServeUdp();
  }
  for (size_t i = 0; i + firstTcp < fds.size() && i < tcp_.size(); ++i) {
    short ev = fds[firstTcp + i].revents;
    Conn& c = tcp_[i];
    // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error, and the connection
    // is closed. Each connection gets one read of up to 4096 bytes per round.
    if (ev & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.line->Receive(std::string_view(buf, size_t(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        bus_.Log("[" + c.line->Name() + "] disconnected");
        close(c.fd);
        // The fd is only marked -1 so the indexes stay aligned with fds. Marked entries are erased
        // after the loop.
        c.fd = -1;
      }
    }
    if ((ev & POLLOUT) && c.fd >= 0) Flush(c);
  }
  tcp_.erase(std::remove_if(tcp_.begin(), tcp_.end(), [](const Conn& c) { return c.fd < 0; }),
             tcp_.end());

  // Answers are written after input, so an answer due at once leaves in the same round.
  if (pty_.fd >= 0) WriteDue(pty_, true);
  for (auto& c : tcp_) WriteDue(c, true);
  for (auto& p : peers_) {
    p.line->Poll();
    for (std::string& chunk : p.line->TakeDue()) {
      // UDP answers go straight to the stored address with no buffering, and a send that fails is
      // ignored.
      sendto(udp_, chunk.data(), chunk.size(), 0, reinterpret_cast<const sockaddr*>(p.addr.data()),
             socklen_t(p.addr.size()));
    }
  }
}

void SimServer::Run(const std::atomic<bool>& stop) {
  while (!stop.load()) RunOnce(100);
}

void SimServer::Start() {
  // Does nothing while the thread is already running.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(stop_); });
}

void SimServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  // The wake byte interrupts poll, so join does not wait for the timeout.
  Wake();
  thread_.join();
}

}  // namespace ctl::sim

/*
 * Implements the socket classes over non-blocking POSIX descriptors, so every wait goes through
 * WaitReady's poll with a deadline from SteadyMs. Resolve turns host and port into an addrinfo
 * list owned by AddrList. Open, Connect, Bind and Listen walk that list and keep the first address
 * that works, leaving the text of the last failure in error_. The Send and Receive loops retry
 * interrupted and would-block calls until their time-out passes, then return 0.
 * TcpListener::Accept places accepted descriptors straight into a TcpClientSocket.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Text.h"

namespace ctl {
namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Owns the list that getaddrinfo returns and frees it on every return path of the caller.
struct AddrList {
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head) freeaddrinfo(head);
  }
};

// Resolves host:port for the given socket type; the error text on failure.
bool Resolve(const std::string& host, int port, int type, bool passive, AddrList& out,
             std::string& error) {
  // Clients need a port from 1 to 65535; servers may also pass 0, so that Bind("", 0) lets the
  // system pick a port that LocalPort() then reports.
  if (port < (passive ? 0 : 1) || port > 65535) {  // port 0 of a server: an ephemeral one
    error = "неверный номер порта " + std::to_string(port);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  // An empty host, after trimming, passes null to getaddrinfo. With AI_PASSIVE that yields the
  // wildcard addresses; without it, the loopback addresses.
  std::string h = Trim(host);
  std::string service = std::to_string(port);
  int rc = getaddrinfo(h.empty() ? nullptr : h.c_str(), service.c_str(), &hints, &out.head);
  if (rc != 0 || !out.head) {
    error = "адрес " + h + " не найден: " + gai_strerror(rc);
    return false;
  }
  return true;
}

int NewSocket(const addrinfo* ai) {
  // Non-blocking and close-on-exec are set at creation, so no fcntl call is needed. On failure it
  // returns -1 with errno set.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  return fd;
}

}  // namespace

SocketBase::~SocketBase() {
  Close();
}

// Only the descriptor is released; error_ and broken_ keep their values until the next Open or
// Connect.
void SocketBase::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SocketBase::SetReceiveTimeout(int ms) {
  // A negative value is refused and the previous time-out stays.
  if (ms < 0) return false;
  receiveMs_ = ms;
  return true;
}

bool SocketBase::SetSendTimeout(int ms) {
  if (ms < 0) return false;
  sendMs_ = ms;
  return true;
}

int SocketBase::Pending() const {
  if (fd_ < 0) return -1;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) return -1;
  return n;
}

// Returns 0 when closed, when getsockname fails or for a family other than IPv4 and IPv6.
int SocketBase::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

// An err of 0 records only the text of what, as for a send that returned zero bytes.
void SocketBase::SetError(const std::string& what, int err) {
  error_ = what + (err ? std::string(": ") + std::strerror(err) : std::string());
}

bool SocketBase::WaitReady(bool forWrite, int ms) {
  if (fd_ < 0) return false;
  // The deadline is fixed once, so a retry after EINTR waits only the remainder. A negative or
  // zero ms polls once without waiting.
  std::int64_t deadline = SteadyMs() + ms;
  for (;;) {
    pollfd p{fd_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int left = static_cast<int>(deadline - SteadyMs());
    int rc = ::poll(&p, 1, left > 0 ? left : 0);
    if (rc > 0) return true;  // errors and hang-ups show in the call that follows
    if (rc == 0) return false;
    if (errno != EINTR) {
      SetError("poll", errno);
      return false;
    }
  }
}

bool UdpClientSocket::Open(const std::string& host, int port) {
  Close();
  // A new socket starts unbroken; error_ is not cleared here.
  broken_ = false;
  AddrList addrs;
  if (!Resolve(host, port, SOCK_DGRAM, false, addrs, error_)) return false;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    // If a socket cannot be made for one address, the next is tried, and the text of the last
    // failure remains.
    if (fd < 0) {
      SetError("socket", errno);
      continue;
    }
    // Connected: the system then passes up only datagrams of this peer.
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      fd_ = fd;
      return true;
    }
    SetError("connect", errno);
    ::close(fd);
  }
  return false;
}

int UdpClientSocket::Send(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    // MSG_NOSIGNAL makes a send on a dead socket fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) continue;  // an earlier datagram was refused; send anyway
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Returns 0 when the socket does not become writable within sendMs_.
      if (!WaitReady(true, sendMs_)) return 0;
      continue;
    }
    SetError("send", errno);
    return -1;
  }
}

int UdpClientSocket::Receive(std::uint8_t* out, std::size_t capacity) {
  if (fd_ < 0) return -1;
  // One deadline covers every retry. With receiveMs_ of 0 there is a single try, and an empty
  // queue returns 0.
  std::int64_t deadline = SteadyMs() + receiveMs_;
  for (;;) {
    ssize_t n = ::recv(fd_, out, capacity, 0);
    // An empty datagram also returns 0, the same result as a time-out.
    if (n >= 0) return static_cast<int>(n);
    // Nothing yet, or an ICMP refusal of an earlier datagram (nobody listens yet): wait on.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) {
      SetError("recv", errno);
      return -1;
    }
    int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0 || !WaitReady(false, left)) return 0;
  }
}

bool TcpClientSocket::Connect(const std::string& host, int port, int timeoutMs) {
  Close();
  broken_ = false;
  AddrList addrs;
  if (!Resolve(host, port, SOCK_STREAM, false, addrs, error_)) return false;
  std::int64_t deadline = SteadyMs() + timeoutMs;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    if (fd < 0) {
      SetError("socket", errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect reports EINPROGRESS. fd_ is set to the new descriptor only so that
    // WaitReady can poll it, then reset, so the socket stays closed unless the connect succeeds.
    if (rc != 0 && errno == EINPROGRESS) {
      fd_ = fd;
      int left = static_cast<int>(deadline - SteadyMs());
      bool ready = left > 0 && WaitReady(true, left);
      fd_ = -1;
      int err = 0;
      socklen_t len = sizeof err;
      if (!ready) {
        err = ETIMEDOUT;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
      rc = err ? -1 : 0;
      // errno is set so that SetError below reports the same cause for immediate and delayed
      // failures.
      errno = err;
    }
    if (rc == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small
      fd_ = fd;
      return true;
    }
    SetError("connect", errno);
    ::close(fd);
    // One deadline covers all addresses; once it has passed, the remaining addresses are not
    // tried.
    if (SteadyMs() >= deadline) break;
  }
  return false;
}

int TcpClientSocket::Send(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return -1;
  std::size_t sent = 0;
  // The deadline covers the whole buffer. With sendMs_ of 100 and a peer that stalls after 4096 of
  // 10240 bytes, the call returns 4096 after about 100 ms and does not set broken_.
  std::int64_t deadline = SteadyMs() + sendMs_;
  while (sent < size) {
    ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = static_cast<int>(deadline - SteadyMs());
      if (left <= 0 || !WaitReady(true, left)) break;
      continue;
    }
    // Any other outcome, including a send of zero bytes, records the error and marks the stream
    // broken.
    SetError("send", n < 0 ? errno : 0);
    broken_ = true;
    return -1;
  }
  return static_cast<int>(sent);
}

int TcpClientSocket::Receive(std::uint8_t* out, std::size_t capacity) {
  if (fd_ < 0) return -1;
  // A capacity of 0 returns before recv, whose zero result would otherwise read as the peer
  // closing.
  if (capacity == 0) return 0;
  std::int64_t deadline = SteadyMs() + receiveMs_;
  for (;;) {
    ssize_t n = ::recv(fd_, out, capacity, 0);
    if (n > 0) return static_cast<int>(n);
    // A zero-byte recv is the peer's orderly shutdown, so the stream is marked broken.
    if (n == 0) {
      error_ = "соединение закрыто удалённой стороной";
      broken_ = true;
      return -1;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      SetError("recv", errno);
      broken_ = true;
      return -1;
    }
    int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0 || !WaitReady(false, left)) return 0;
  }
}

bool UdpServerSocket::Bind(const std::string& host, int port) {
  Close();
  AddrList addrs;
  if (!Resolve(host, port, SOCK_DGRAM, true, addrs, error_)) return false;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    // An address whose socket cannot be made is skipped without recording a reason.
    if (fd < 0) continue;
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      fd_ = fd;
      return true;
    }
    SetError("bind", errno);
    ::close(fd);
  }
  return false;
}

int UdpServerSocket::Receive(std::uint8_t* out, std::size_t capacity) {
  if (fd_ < 0) return -1;
  std::int64_t deadline = SteadyMs() + receiveMs_;
  for (;;) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, out, capacity, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
      // The sender is kept for Reply, cut to the size of peer_. peerLen_ is non-zero from then on.
      std::memcpy(peer_, &from, len < sizeof peer_ ? len : sizeof peer_);
      peerLen_ = len < sizeof peer_ ? len : sizeof peer_;
      return static_cast<int>(n);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) {
      SetError("recvfrom", errno);
      return -1;
    }
    int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0 || !WaitReady(false, left)) return 0;
  }
}

int UdpServerSocket::Reply(const std::uint8_t* data, std::size_t size) {
  // Returns -1 before any datagram has been received, and records no text in that case.
  if (fd_ < 0 || peerLen_ == 0) return -1;
  ssize_t n = ::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(peer_), peerLen_);
  if (n < 0) SetError("sendto", errno);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool TcpListener::Listen(const std::string& host, int port) {
  Close();
  AddrList addrs;
  if (!Resolve(host, port, SOCK_STREAM, true, addrs, error_)) return false;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Backlog of 4. A failure of either bind or listen is recorded as "bind".
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      fd_ = fd;
      return true;
    }
    SetError("bind", errno);
    ::close(fd);
  }
  return false;
}

bool TcpListener::Accept(TcpClientSocket& connection, int timeoutMs) {
  // A time-out gives false and records no text; only a poll or accept failure records one.
  if (fd_ < 0 || !WaitReady(false, timeoutMs)) return false;
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    SetError("accept", errno);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Whatever the target held before is closed first; the fields are set through the friend access
  // that SocketBase grants.
  connection.Close();
  connection.fd_ = fd;
  connection.broken_ = false;
  return true;
}

}  // namespace ctl

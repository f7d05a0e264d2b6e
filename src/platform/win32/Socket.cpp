// UDP and TCP sockets on Winsock. The same shape as the POSIX form: non-blocking sockets,
// every wait bounded by WSAPoll.
#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "platform/Text.h"
#include "platform/win32/WinText.h"

namespace ctl {
namespace {

// Milliseconds of the monotonic clock. Deadlines are built from it so that a change of the wall
// clock cannot stretch or cut a wait; only differences between two readings mean anything.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Winsock is started once for the life of the program.
bool WinsockReady() {
  // The function-local static is initialised once, on the first call and in a thread-safe way, so
  // WSAStartup runs a single time; a failed start is never retried, and every later call returns
  // false.
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

// Sockets are kept in the int fd_ field. The cast goes through unsigned so the value is
// zero-extended back to a SOCKET; callers only pass a non-negative fd_.
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// Owns the getaddrinfo result and frees it when it leaves scope, so every return path of Open,
// Connect, Bind and Listen releases the list.
struct AddrList {
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head) freeaddrinfo(head);
  }
};

// Fills out with candidate addresses of the given socket type in any family. passive sets
// AI_PASSIVE for binding. On failure error gets a text and false is returned.
bool Resolve(const std::string& host, int port, int type, bool passive, AddrList& out,
             std::string& error) {
  if (!WinsockReady()) {
    error = "Winsock: " + WinErrorText(WSAGetLastError());
    return false;
  }
  // Clients need 1 to 65535. Servers also accept 0, so Bind(host, 0) passes this check, while a
  // client's port 0 is refused.
  if (port < (passive ? 0 : 1) || port > 65535) {  // port 0 of a server: an ephemeral one
    error = "неверный номер порта " + std::to_string(port);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  std::string h = Trim(host);
  std::string service = std::to_string(port);
  // An empty host is passed as a null node name: with AI_PASSIVE that gives wildcard addresses,
  // and without it, loopback.
  int rc = getaddrinfo(h.empty() ? nullptr : h.c_str(), service.c_str(), &hints, &out.head);
  if (rc != 0 || !out.head) {
    // getaddrinfo returns its error code directly instead of setting WSAGetLastError, so rc is the
    // code that is formatted.
    error = "адрес " + h + " не найден: " + WinErrorText(static_cast<DWORD>(rc));
    return false;
  }
  return true;
}

// A non-blocking, non-inheritable socket, or -1.
int NewSocket(const addrinfo* ai) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
  SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  u_long nb = 1;
  // Non-blocking mode is what lets every wait below be bounded by WSAPoll. The result of this call
  // is not checked.
  ioctlsocket(s, FIONBIO, &nb);
  if (ai->ai_socktype == SOCK_DGRAM) {
    // A refused datagram must not make the next receive fail.
    BOOL report = FALSE;
    DWORD got = 0;
    // A FALSE argument turns the report off. The result is ignored, and Receive still treats
    // WSAECONNRESET as "wait on".
    WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12) /* SIO_UDP_CONNRESET */, &report, sizeof report, nullptr,
             0, &got, nullptr, nullptr);
  }
  return static_cast<int>(s);
}

// Errors that only mean "not now": no data or buffer space yet, a connect still in progress, or an
// interrupted call.
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR; }

}  // namespace

SocketBase::~SocketBase() {
  Close();
}

// fd_ is reset to -1, so a second Close, or the destructor after a Close, does nothing.
void SocketBase::Close() {
  if (fd_ >= 0) closesocket(S(fd_));
  fd_ = -1;
}

// Timeouts are only stored here. Send and Receive apply them as WSAPoll deadlines. A negative
// value is refused; 0 means a Receive with nothing queued returns 0 at once.
bool SocketBase::SetReceiveTimeout(int ms) {
  if (ms < 0) return false;
  receiveMs_ = ms;
  return true;
}

bool SocketBase::SetSendTimeout(int ms) {
  if (ms < 0) return false;
  sendMs_ = ms;
  return true;
}

// Bytes waiting to be read, as FIONREAD reports them, or -1 when the socket is closed or the query
// fails.
int SocketBase::Pending() const {
  if (fd_ < 0) return -1;
  u_long n = 0;
  if (ioctlsocket(S(fd_), FIONREAD, &n) != 0) return -1;
  return static_cast<int>(n);
}

// The bound port in host byte order, for example the ephemeral port picked after a Bind with port
// 0. It is 0 when the socket is closed, the query fails or the family is neither IPv4 nor IPv6.
int SocketBase::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(S(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

void SocketBase::SetError(const std::string& what, int err) {
  // Example: SetError("send", e) gives "send: " followed by the system text, while err 0 leaves
  // just "send".
  error_ = what + (err ? ": " + WinErrorText(static_cast<DWORD>(err)) : std::string());
}

// Polls for readability or writability until ms have passed. Returns false on timeout, leaving
// error_ as it was, or on a poll failure, which sets error_.
bool SocketBase::WaitReady(bool forWrite, int ms) {
  if (fd_ < 0) return false;
  std::int64_t deadline = SteadyMs() + ms;
  for (;;) {
    WSAPOLLFD p{};
    p.fd = S(fd_);
    p.events = forWrite ? POLLWRNORM : POLLRDNORM;
    // The time left is worked out again on each pass, so an interrupted poll does not extend the
    // total: with ms 500 and an interruption at 200, the next poll waits about 300.
    int left = static_cast<int>(deadline - SteadyMs());
    int rc = WSAPoll(&p, 1, left > 0 ? left : 0);
    if (rc > 0) return true;  // errors and hang-ups show in the call that follows
    if (rc == 0) return false;
    int e = WSAGetLastError();
    if (e != WSAEINTR) {
      SetError("poll", e);
      return false;
    }
  }
}

// Tries each resolved address in order and keeps the first one on which both the socket and
// connect succeed. error_ keeps the last failure. A UDP connect sends nothing, so it fails only
// for local reasons.
bool UdpClientSocket::Open(const std::string& host, int port) {
  Close();
  broken_ = false;
  AddrList addrs;
  if (!Resolve(host, port, SOCK_DGRAM, false, addrs, error_)) return false;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    if (fd < 0) {
      SetError("socket", WSAGetLastError());
      continue;
    }
    // Connected: the system then passes up only datagrams of this peer.
    if (connect(S(fd), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
      fd_ = fd;
      return true;
    }
    SetError("connect", WSAGetLastError());
    closesocket(S(fd));
  }
  return false;
}

// Returns the bytes sent, 0 when the socket stayed unwritable for a whole sendMs_, or -1 on any
// other error.
int UdpClientSocket::Send(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    int n = send(S(fd_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0) return n;
    int e = WSAGetLastError();
    // An interruption, or a refusal reported for an earlier datagram, retries the send at once.
    if (e == WSAEINTR || e == WSAECONNRESET || e == WSAECONNREFUSED) continue;
    if (WouldBlock(e)) {
      // Each would-block wait gets a full sendMs_; there is no deadline shared across retries.
      if (!WaitReady(true, sendMs_)) return 0;
      continue;
    }
    SetError("send", e);
    return -1;
  }
}

// Waits up to receiveMs_ in all for one datagram and returns its size, 0 on timeout or -1 on a
// hard error. An empty datagram also returns 0, just as a timeout does.
int UdpClientSocket::Receive(std::uint8_t* out, std::size_t capacity) {
  if (fd_ < 0) return -1;
  std::int64_t deadline = SteadyMs() + receiveMs_;
  for (;;) {
    int n = recv(S(fd_), reinterpret_cast<char*>(out), static_cast<int>(capacity), 0);
    if (n >= 0) return n;
    int e = WSAGetLastError();
    // A datagram larger than capacity fills the buffer, the rest is lost, and capacity is reported
    // as the size.
    if (e == WSAEMSGSIZE) return static_cast<int>(capacity);  // cut to the buffer
    // Nothing yet, or a refusal of an earlier datagram (nobody listens yet): wait on.
    if (!WouldBlock(e) && e != WSAECONNRESET && e != WSAECONNREFUSED) {
      SetError("recv", e);
      return -1;
    }
    // All waits draw on one deadline, so repeated wake-ups without data never wait longer than
    // receiveMs_ in total.
    int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0 || !WaitReady(false, left)) return 0;
  }
}

// All addresses share one timeoutMs budget: with 3000 ms and a first address that times out, no
// time is left and the loop stops. On success, fd_ holds the socket and broken_ is false.
bool TcpClientSocket::Connect(const std::string& host, int port, int timeoutMs) {
  Close();
  broken_ = false;
  AddrList addrs;
  if (!Resolve(host, port, SOCK_STREAM, false, addrs, error_)) return false;
  std::int64_t deadline = SteadyMs() + timeoutMs;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    if (fd < 0) {
      SetError("socket", WSAGetLastError());
      continue;
    }
    int err = 0;
    if (connect(S(fd), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      // A non-blocking connect normally returns would-block; its completion is awaited by polling
      // for writability.
      if (WouldBlock(err)) {
        // Writable means connected; a failed connect shows in the except set.
        WSAPOLLFD p{};
        p.fd = S(fd);
        p.events = POLLWRNORM;
        int left = static_cast<int>(deadline - SteadyMs());
        // When the budget is already spent, no poll is made and the attempt counts as timed out.
        int rc = left > 0 ? WSAPoll(&p, 1, left) : 0;
        if (rc <= 0) {
          err = WSAETIMEDOUT;
        } else {
          int soErr = 0;
          int len = sizeof soErr;
          getsockopt(S(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
          // SO_ERROR holds the connect's result. If it is zero but the poll reported an error or a
          // hang-up, the attempt counts as refused; otherwise the socket is connected.
          err = soErr ? soErr : ((p.revents & (POLLERR | POLLHUP)) ? WSAECONNREFUSED : 0);
        }
      }
    }
    if (err == 0) {
      BOOL one = TRUE;
      setsockopt(S(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);  // frames are small
      fd_ = fd;
      return true;
    }
    SetError("connect", err);
    closesocket(S(fd));
    // Once the overall deadline has passed, no further addresses are tried.
    if (SteadyMs() >= deadline) break;
  }
  return false;
}

// Sends until all size bytes are out or sendMs_ runs out. Returns the bytes sent so far, which on
// timeout can be fewer than size or even 0. A hard error returns -1 and marks broken_.
int TcpClientSocket::Send(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return -1;
  std::size_t sent = 0;
  std::int64_t deadline = SteadyMs() + sendMs_;
  while (sent < size) {
    int n = send(S(fd_), reinterpret_cast<const char*>(data + sent),
                 static_cast<int>(size - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // A send that returns 0 is treated as a failure with code 0, so the error text carries no
    // system message.
    int e = n < 0 ? WSAGetLastError() : 0;
    if (n < 0 && WouldBlock(e)) {
      int left = static_cast<int>(deadline - SteadyMs());
      if (left <= 0 || !WaitReady(true, left)) break;
      continue;
    }
    SetError("send", e);
    broken_ = true;
    return -1;
  }
  return static_cast<int>(sent);
}

int TcpClientSocket::Receive(std::uint8_t* out, std::size_t capacity) {
  if (fd_ < 0) return -1;
  // recv with an empty buffer would return 0, which reads as an orderly close. Returning early
  // keeps a capacity of 0 from marking the connection broken.
  if (capacity == 0) return 0;
  std::int64_t deadline = SteadyMs() + receiveMs_;
  for (;;) {
    int n = recv(S(fd_), reinterpret_cast<char*>(out), static_cast<int>(capacity), 0);
    if (n > 0) return n;
    // recv returns 0 only after the peer's orderly shutdown, so the connection is marked broken.
    if (n == 0) {
      error_ = "соединение закрыто удалённой стороной";
      broken_ = true;
      return -1;
    }
    int e = WSAGetLastError();
    if (!WouldBlock(e)) {
      SetError("recv", e);
      broken_ = true;
      return -1;
    }
    int left = static_cast<int>(deadline - SteadyMs());
    // Returns 0 when nothing arrived within receiveMs_. The connection stays usable, unlike the -1
    // cases above.
    if (left <= 0 || !WaitReady(false, left)) return 0;
  }
}

// Binds to the first resolved passive address that accepts the bind. Sockets that cannot be
// created are skipped without setting error_.
bool UdpServerSocket::Bind(const std::string& host, int port) {
  Close();
  AddrList addrs;
  if (!Resolve(host, port, SOCK_DGRAM, true, addrs, error_)) return false;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    if (fd < 0) continue;
    if (bind(S(fd), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
      fd_ = fd;
      return true;
    }
    SetError("bind", WSAGetLastError());
    closesocket(S(fd));
  }
  return false;
}

// Receives one datagram from any sender and stores the sender's address in peer_, so Reply answers
// it. The return values are those of UdpClientSocket::Receive.
int UdpServerSocket::Receive(std::uint8_t* out, std::size_t capacity) {
  if (fd_ < 0) return -1;
  std::int64_t deadline = SteadyMs() + receiveMs_;
  for (;;) {
    sockaddr_storage from{};
    int len = sizeof from;
    int n = recvfrom(S(fd_), reinterpret_cast<char*>(out), static_cast<int>(capacity), 0,
                     reinterpret_cast<sockaddr*>(&from), &len);
    int e = n < 0 ? WSAGetLastError() : 0;
    if (n >= 0 || e == WSAEMSGSIZE) {
      // The address length is capped at the size of peer_, so memcpy cannot overrun it. A
      // truncated datagram still records its sender.
      unsigned l = static_cast<unsigned>(len);
      std::memcpy(peer_, &from, l < sizeof peer_ ? l : sizeof peer_);
      peerLen_ = l < sizeof peer_ ? l : sizeof peer_;
      return n >= 0 ? n : static_cast<int>(capacity);
    }
    if (!WouldBlock(e) && e != WSAECONNRESET && e != WSAECONNREFUSED) {
      SetError("recvfrom", e);
      return -1;
    }
    int left = static_cast<int>(deadline - SteadyMs());
    if (left <= 0 || !WaitReady(false, left)) return 0;
  }
}

// Sends one datagram to the sender of the last received one. Returns -1 when no peer is recorded
// (peerLen_ 0). It does not wait: a full send buffer also gives -1, with error_ set.
int UdpServerSocket::Reply(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0 || peerLen_ == 0) return -1;
  int n = sendto(S(fd_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                 reinterpret_cast<sockaddr*>(peer_), static_cast<int>(peerLen_));
  if (n < 0) SetError("sendto", WSAGetLastError());
  return n < 0 ? -1 : n;
}

bool TcpListener::Listen(const std::string& host, int port) {
  Close();
  AddrList addrs;
  if (!Resolve(host, port, SOCK_STREAM, true, addrs, error_)) return false;
  for (addrinfo* ai = addrs.head; ai; ai = ai->ai_next) {
    int fd = NewSocket(ai);
    if (fd < 0) continue;
    // No SO_REUSEADDR: on Windows it would let another program take the same port.
    BOOL excl = TRUE;
    setsockopt(S(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl),
               sizeof excl);
    // listen keeps a backlog of 4 pending connections. A failure of either bind or listen is
    // reported under "bind".
    if (bind(S(fd), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0 && listen(S(fd), 4) == 0) {
      fd_ = fd;
      return true;
    }
    SetError("bind", WSAGetLastError());
    closesocket(S(fd));
  }
  return false;
}

// Waits up to timeoutMs for a pending connection; a timeout returns false without error text. The
// accepted socket is made non-blocking, non-inheritable and free of Nagle delay, like one from
// Connect. It replaces the socket connection held, which is closed first.
bool TcpListener::Accept(TcpClientSocket& connection, int timeoutMs) {
  if (fd_ < 0 || !WaitReady(false, timeoutMs)) return false;
  SOCKET s = accept(S(fd_), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    SetError("accept", WSAGetLastError());
    return false;
  }
  u_long nb = 1;
  ioctlsocket(s, FIONBIO, &nb);
  // A SOCKET is a kernel handle, so SetHandleInformation can clear its inherit flag.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  connection.Close();
  connection.fd_ = static_cast<int>(s);
  connection.broken_ = false;
  return true;
}

}  // namespace ctl

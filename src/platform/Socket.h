// UDP and TCP client sockets with per-operation time-outs, and the small server sockets the
// simulator and the tests answer with. Blocking calls wait at most their time-out; nothing
// throws. Datagram and stream sockets are connected to one peer, so that datagrams from any
// other sender are dropped by the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ctl {

class SocketBase {
 public:
  SocketBase() = default;
  SocketBase(const SocketBase&) = delete;
  SocketBase& operator=(const SocketBase&) = delete;
  virtual ~SocketBase();

  bool IsOpen() const { return fd_ >= 0; }
  // Releases the socket; safe to call twice.
  void Close();

  // Time-outs of Send and Receive in milliseconds (0: return at once); false when negative.
  bool SetReceiveTimeout(int ms);
  bool SetSendTimeout(int ms);
  int ReceiveTimeout() const { return receiveMs_; }
  int SendTimeout() const { return sendMs_; }

  // Bytes waiting to be received (for a datagram socket: the size of the next datagram, or
  // 0), or -1 when the socket is not open.
  int Pending() const;

  // The reason of the last failure, for messages.
  const std::string& LastErrorText() const { return error_; }
  // True once the peer closed a stream or the socket failed for good.
  bool Broken() const { return broken_; }

  // The local port (after Open/Connect/Bind), or 0.
  int LocalPort() const;

 protected:
  friend class TcpListener;  // hands accepted descriptors to client sockets

  int fd_ = -1;
  int receiveMs_ = 0;
  int sendMs_ = 0;
  std::string error_;
  bool broken_ = false;

  void SetError(const std::string& what, int err);
  // Waits for the socket to become readable (or writable); false on time-out or failure.
  bool WaitReady(bool forWrite, int ms);
};

// A datagram socket connected to one host and port: Send sends one datagram, Receive takes
// one datagram (cut to the buffer).
class UdpClientSocket : public SocketBase {
 public:
  // host: an address or a name; false with LastErrorText() when it cannot be resolved or
  // the socket cannot be made.
  bool Open(const std::string& host, int port);
  // Count sent, or -1 on failure.
  int Send(const std::uint8_t* data, std::size_t size);
  // Count received, 0 when nothing came within the receive time-out, -1 on failure.
  int Receive(std::uint8_t* out, std::size_t capacity);
};

// A stream socket connected to one host and port.
class TcpClientSocket : public SocketBase {
 public:
  // Connects within timeoutMs; false with LastErrorText() on failure or time-out.
  bool Connect(const std::string& host, int port, int timeoutMs);
  // Sends all bytes unless the send time-out passes first: the count sent, -1 on failure.
  int Send(const std::uint8_t* data, std::size_t size);
  // What has arrived, up to capacity, as soon as anything is there; 0 when nothing came
  // within the receive time-out; -1 on failure or when the peer has closed the connection.
  int Receive(std::uint8_t* out, std::size_t capacity);
};

// A datagram socket bound to a local address, answering whoever sent the last datagram.
class UdpServerSocket : public SocketBase {
 public:
  // Binds host:port (port 0: an ephemeral port, see LocalPort()).
  bool Bind(const std::string& host, int port);
  // One datagram; remembers its sender for Reply. 0 on time-out, -1 on failure.
  int Receive(std::uint8_t* out, std::size_t capacity);
  // Sends a datagram to the sender of the last one received; -1 when there is none.
  int Reply(const std::uint8_t* data, std::size_t size);

 private:
  unsigned char peer_[128] = {};
  unsigned peerLen_ = 0;
};

// A listening stream socket; Accept hands out connected sockets.
class TcpListener : public SocketBase {
 public:
  bool Listen(const std::string& host, int port);
  // Waits at most timeoutMs for a connection; false on time-out or failure.
  bool Accept(TcpClientSocket& connection, int timeoutMs);
};

}  // namespace ctl

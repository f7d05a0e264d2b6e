// T_UdpObmen and T_TCPObmen: the exchange engine over IP to a controller or an Ethernet
// gateway. One request per datagram (UDP) or per send on a connection (TCP); FT1.2 frames,
// or raw 13-byte CAN-BUS frames when the link's protocol is epCANbus.
//
// UDP takes one datagram as one answer. TCP is a byte stream that may split an answer
// anywhere, so its answers are collected until the frame is complete (as the serial
// receiver does) or the deadline passes. Answers with an older packet number are late
// answers to an earlier request: they are dropped and the wait goes on within the same
// deadline.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/BaseObmen.h"
#include "comm/BytePort.h"

namespace ctl {

// Byte ports over the platform sockets (what SystemPorts() hands out for IP links).
std::unique_ptr<BytePort> OpenDatagramPort(const std::string& host, int port);
std::unique_ptr<BytePort> OpenStreamPort(const std::string& host, int port, int timeoutMs);

// The common part of both IP transports.
class T_IpObmen : public TBase_Obmen {
 public:
  // `link` must be a TIPLink; `ports` opens the socket (SystemPorts() by default).
  T_IpObmen(const TCustomLink& link, bool stream, Clock& clock, PortFactory* ports);
  ~T_IpObmen() override;

  int Exchange(std::uint8_t address, std::span<const std::uint8_t> user, bool forceLong,
               const AnswerSpec& expect, ExchangeAnswer& answer) override;
  int SendReceive(std::span<const std::uint8_t> frame, const AnswerSpec& expect,
                  ExchangeAnswer& answer) override;
  int Open(std::string& channelName) override;
  void Close() override;

  // Host + " (" + port in at least 4 hexadecimal digits + ") ", set by Open.
  std::string LogPrefix;
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 protected:
  // Opens the socket; returns a result code.
  virtual int Connect() = 0;
  bool IsStream() const { return stream_; }

  std::unique_ptr<BytePort> Socket;
  PortFactory& ports_;

 private:
  enum class Block { Nothing, Complete, Partial };
  // Waits for the next answer block until the deadline: `got` is every byte taken (for
  // the log), `frame` the block to check.
  Block ReceiveBlock(std::int64_t deadline, int attempt, int& k, std::vector<std::uint8_t>& got,
                     std::vector<std::uint8_t>& frame);
  // Checks one answer block.
  int CheckBlock(std::span<const std::uint8_t> block, const AnswerSpec& expect,
                 ExchangeAnswer& answer, int previous);
  void DrainStale();

  bool stream_;
  std::string host_;
  int port_ = 0;
  std::vector<std::uint8_t> canRequest_;  // the CAN-BUS frame being answered
  std::vector<std::uint8_t> pending_;     // stream bytes after the last complete frame
};

class T_UdpObmen : public T_IpObmen {
 public:
  explicit T_UdpObmen(const TCustomLink& link, Clock& clock = RealClock(),
                      PortFactory* ports = nullptr)
      : T_IpObmen(link, false, clock, ports) {}

 protected:
  int Connect() override;
};

class T_TCPObmen : public T_IpObmen {
 public:
  explicit T_TCPObmen(const TCustomLink& link, Clock& clock = RealClock(),
                      PortFactory* ports = nullptr)
      : T_IpObmen(link, true, clock, ports) {}

 protected:
  int Connect() override;
};

}  // namespace ctl

// The carriers of the simulator: a pseudo-terminal (optionally published as a COM port in
// the per-user ports folder), a TCP server and a UDP server, all served by one poll loop
// that feeds their lines (SimLine) and writes the answers when they are due. The loop runs
// in the caller's thread (Run) or in a thread of its own (Start/Stop).
// On Windows there are no pseudo-terminals: the simulator answers on a real COM port
// instead (OpenComPort), and the sockets are Winsock's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimLine.h"

namespace ctl {
class SerialPort;
}

namespace ctl::sim {

class SimServer {
 public:
  explicit SimServer(SimBus& bus);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // A pseudo-terminal whose slave side the computer opens as a serial port.
  bool OpenPty(const LineOptions& line, std::string* error = nullptr);
  const std::string& PtyPath() const { return ptyPath_; }
  // Publishes the pseudo-terminal as "COM" + number: the link comN in the per-user ports
  // folder. A link that points to a device that exists is not replaced. The link is
  // removed by Close and on destruction.
  bool LinkCom(int number, std::string* error = nullptr);
  const std::string& ComLink() const { return comLink_; }
#ifdef _WIN32
  // Answers on the serial port "COM" + number at the given bit rate (Windows only; a
  // null-modem cable or a virtual port pair leads to the computer).
  bool OpenComPort(int number, int baud, const LineOptions& line, std::string* error = nullptr);
#endif

  // Servers on host:port (port 0 takes a free one; see TcpPort/UdpPort).
  bool ListenTcp(const std::string& host, int port, const LineOptions& line,
                 std::string* error = nullptr);
  bool ListenUdp(const std::string& host, int port, const LineOptions& line,
                 std::string* error = nullptr);
  int TcpPort() const { return tcpPort_; }
  int UdpPort() const { return udpPort_; }

  // One round of the loop: waits at most maxWaitMs for input or a due answer.
  void RunOnce(int maxWaitMs);
  // Serves until stop is set (checked at least every 100 ms, and at once after Wake).
  void Run(const std::atomic<bool>& stop);
  // Wakes a waiting loop; safe to call from a signal handler.
  void Wake();
  // The loop in a thread of its own.
  void Start();
  void Stop();

  // Held by the loop while it touches the bus: lock it to look at the controllers from
  // another thread while the loop runs.
  std::mutex& Mutex() { return mutex_; }

  // Closes every carrier and removes the COM link.
  void Close();

 private:
  struct Conn {
    int fd = -1;
    std::unique_ptr<SimLine> line;
    std::string pending;  // bytes the socket did not take yet
  };
  struct Peer {
    std::string addr;  // sockaddr bytes
    std::unique_ptr<SimLine> line;
    int64_t lastMs = 0;
  };
  void Flush(Conn& c);
  void WriteDue(Conn& c, bool stream);
  void ServeUdp();
  void ServePtyWatch();

  SimBus& bus_;
  std::mutex mutex_;
  int wake_[2] = {-1, -1};
  Conn pty_;
  int ptySlave_ = -1;
  int ptyWatch_ = -1;  // inotify: the computer opening and closing the slave side
  std::string ptyPath_;
  std::string comLink_;
  int tcpListen_ = -1, tcpPort_ = 0;
  LineOptions tcpLine_;
  std::vector<Conn> tcp_;
  int udp_ = -1, udpPort_ = 0;
  LineOptions udpLine_;
  std::vector<Peer> peers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
#ifdef _WIN32
  std::unique_ptr<SerialPort> com_;
  Conn comConn_;  // its line and what the port did not take yet (fd unused)
  bool winsock_ = false;
  void FlushCom();
#endif
};

}  // namespace ctl::sim

// The simulator serving one carrier in a thread of its own, and the engine's link to it:
// shared by the tests of the engine against the simulator.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "SimTestUtil.h"
#include "comm/Link.h"
#include "platform/Files.h"
#include "sim/SimServer.h"

namespace ctl::simtest {

using namespace ctl::sim;

enum class Carrier { Tcp, Udp, Pty };

inline const char* CarrierName(Carrier c) {
  return c == Carrier::Tcp ? "tcp" : c == Carrier::Udp ? "udp" : "pty";
}

// A temporary per-user folder, so that the COM link never lands in the real home folder.
class AppDataGuard {
 public:
  AppDataGuard() {
    std::string base = std::getenv("CTL_TEST_TMP") ? std::getenv("CTL_TEST_TMP") : "/tmp";
    ForceDirectories(base);
    std::string tmpl = IncludeTrailingSeparator(base) + "simint-XXXXXX";
    dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
    setenv("CTL_APPDATA", dir_.c_str(), 1);
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

struct Sim {
  AppDataGuard appdata;
  SimBus bus;
  SimServer server{bus};
  int com = 0;

  explicit Sim(Carrier carrier, LineOptions line = {}, std::vector<uint32_t> nnums = {5}) {
    for (uint32_t n : nnums) {
      SimControllerOptions o;
      o.nnum = n;
      o.stopDelayMs = 200;
      o.runDelayMs = 100;
      o.restartMs = 300;
      SimController& c = bus.Add(o);
      DefineBuiltIn(c);
    }
    std::string error;
    bool ok = false;
    if (carrier == Carrier::Tcp) ok = server.ListenTcp("127.0.0.1", 0, line, &error);
    if (carrier == Carrier::Udp) ok = server.ListenUdp("127.0.0.1", 0, line, &error);
    if (carrier == Carrier::Pty) {
#ifdef _WIN32
      error = "no pseudo-terminals on Windows";
#else
      com = 40 + int(getpid() % 100);
      ok = server.OpenPty(line, &error) && server.LinkCom(com, &error);
#endif
    }
    EXPECT_TRUE(ok) << error;
    server.Start();
  }
  ~Sim() { server.Stop(); }

  std::unique_ptr<TCustomLink> Link(Carrier carrier, TExchangeProtocol protocol, int nnum = 5) {
    std::unique_ptr<TCustomLink> link;
    if (carrier == Carrier::Pty) {
      auto l = std::make_unique<TRS232Link>();
      l->COM = com;
      l->Speed = 9600;
      l->StopBits = sb10;
      link = std::move(l);
    } else {
      std::unique_ptr<TIPLink> l;
      if (carrier == Carrier::Tcp)
        l = std::make_unique<TTCPLink>();
      else
        l = std::make_unique<TUDPLink>();
      l->IP = "127.0.0.1";
      l->Port = carrier == Carrier::Tcp ? server.TcpPort() : server.UdpPort();
      link = std::move(l);
    }
    link->NNum = nnum;
    link->Repeats = 3;
    link->Timeout = 1;
    link->Protocol = protocol;
    return link;
  }
  // Runs f on controller n while the loop is kept out.
  template <class F>
  auto With(uint32_t n, F f) {
    std::lock_guard<std::mutex> lock(server.Mutex());
    return f(*bus.Find(n));
  }
};

}  // namespace ctl::simtest

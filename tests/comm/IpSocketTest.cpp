// The platform's client sockets on 127.0.0.1 with ephemeral ports.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/IpTransport.h"
#include "platform/Socket.h"

namespace ctl {
namespace {

// Tests send prefixes of these five bytes, so the received count shows which datagram arrived.
const std::uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};

// A UDP client opened toward one address passes up only datagrams from that peer; Receive gives 0
// for anything else, as on a time-out.
TEST(IpSocket, DatagramsFromAnyOtherSenderAreIgnored) {
  UdpServerSocket controller, stranger;
  ASSERT_TRUE(controller.Bind("127.0.0.1", 0));
  ASSERT_TRUE(stranger.Bind("127.0.0.1", 0));
  controller.SetReceiveTimeout(1000);

  UdpClientSocket client;
  ASSERT_TRUE(client.Open("127.0.0.1", controller.LocalPort())) << client.LastErrorText();
  client.SetReceiveTimeout(100);
  ASSERT_EQ(client.Send(kHello, sizeof kHello), 5);
  std::uint8_t buf[64];
  // Reply takes no address, so it goes back to the sender of the datagram read here; the request
  // must be read first.
  ASSERT_EQ(controller.Receive(buf, sizeof buf), 5);

  // Someone else writes to the client's port: not passed up.
  UdpClientSocket spoof;
  ASSERT_TRUE(spoof.Open("127.0.0.1", client.LocalPort()));
  ASSERT_EQ(spoof.Send(kHello, 3), 3);
  EXPECT_EQ(client.Receive(buf, sizeof buf), 0);

  // The controller's answer is.
  ASSERT_EQ(controller.Reply(kHello, 4), 4);
  EXPECT_EQ(client.Receive(buf, sizeof buf), 4);
  // Nothing is left queued afterwards, the stranger's datagram included.
  EXPECT_EQ(client.Pending(), 0);
}

// Receive returns 0 when its time-out passes without data and -1 once the peer has closed, after
// which Broken is true.
TEST(IpSocket, StreamReceivesWhatArrivedAndNoticesTheClose) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  TcpClientSocket client, server;
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.LocalPort(), 1000)) << client.LastErrorText();
  ASSERT_TRUE(listener.Accept(server, 1000));
  server.SetSendTimeout(1000);
  client.SetReceiveTimeout(50);

  std::uint8_t buf[64];
  EXPECT_EQ(client.Receive(buf, sizeof buf), 0);  // nothing yet: the time-out passes
  ASSERT_EQ(server.Send(kHello, sizeof kHello), 5);
  client.SetReceiveTimeout(1000);
  int got = 0;
  // A stream may hand over the five bytes in parts, so reads go on until all have arrived.
  while (got < 5) {
    int n = client.Receive(buf + got, sizeof buf - static_cast<std::size_t>(got));
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::memcmp(buf, kHello, 5), 0);

  server.Close();
  EXPECT_EQ(client.Receive(buf, sizeof buf), -1);
  EXPECT_TRUE(client.Broken());
}

// Port 0, port 70000 and port -1 are all refused.
TEST(IpSocket, BadAddressesAreRefusedWithAReason) {
  UdpClientSocket udp;
  EXPECT_FALSE(udp.Open("127.0.0.1", 0));
  EXPECT_FALSE(udp.LastErrorText().empty());
  TcpClientSocket tcp;
  EXPECT_FALSE(tcp.Connect("127.0.0.1", 70000, 100));
  EXPECT_EQ(OpenStreamPort("127.0.0.1", -1, 100), nullptr);
  // The sockets as byte ports: no modem lines, line settings accepted.
  UdpServerSocket peer;
  ASSERT_TRUE(peer.Bind("127.0.0.1", 0));
  auto port = OpenDatagramPort("127.0.0.1", peer.LocalPort());
  ASSERT_NE(port, nullptr);
  // A datagram port has no modem lines, so SetDtr fails with PortError::Refused, while SetLine is
  // accepted.
  EXPECT_FALSE(port->SetDtr(true));
  EXPECT_EQ(port->LastError(), PortError::Refused);
  LineSettings line;
  EXPECT_TRUE(port->SetLine(line));
}

}  // namespace
}  // namespace ctl

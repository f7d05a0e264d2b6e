// The rows of the front's transport table that belong to the CAN-BUS, modem and IP
// transports (the serial rows are the front's own).
#include "comm/Front.h"
#include "comm/IpTransport.h"

namespace ctl {

void AddOtherTransports(TFront& front) {
  front.SetTransport(ltTCP, {[](const TCustomLink& l, PortFactory& p, Clock& c)
                                 -> std::unique_ptr<TBase_Obmen> {
                               return std::make_unique<T_TCPObmen>(l, c, &p);
                             },
                             "UDP/TCP"});
  front.SetTransport(ltUDP, {[](const TCustomLink& l, PortFactory& p, Clock& c)
                                 -> std::unique_ptr<TBase_Obmen> {
                               return std::make_unique<T_UdpObmen>(l, c, &p);
                             },
                             "UDP/IP"});
}

}  // namespace ctl

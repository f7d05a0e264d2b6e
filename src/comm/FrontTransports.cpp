// The rows of the front's transport table that belong to the CAN-BUS, modem and IP
// transports (the serial rows are the front's own).
#include "comm/CanBus.h"
#include "comm/Front.h"
#include "comm/IpTransport.h"
#include "comm/Modem.h"

namespace ctl {

namespace {

template <class T>
TransportRow Row(const char* label) {
  return {[](const TCustomLink& l, PortFactory& p, Clock& c) -> std::unique_ptr<TBase_Obmen> {
            return std::make_unique<T>(l, p, c);
          },
          label};
}

}  // namespace

void AddOtherTransports(TFront& front) {
  front.SetTransport(ltCANbus, Row<T_CanBus>("CAN-BUS"));
  front.SetTransport(ltCANbusLong, Row<T_CanBusLong>("CAN-BUS long"));
  // The modems announce themselves through their dialogue: no label.
  front.SetTransport(ltHayes, Row<T_Hayes>(""));
  front.SetTransport(ltGSM, Row<T_GSM>(""));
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

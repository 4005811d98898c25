#include "link/link_open.h"

#include "link/tcp_client.h"

namespace rt8100 {

LinkOpenError OpenLink(Link& link, TcpClient& client, const LinkSettings& settings,
                       TcpWait wait) {
  if (settings.kind == LinkKind::kTcp) {
    client.host = settings.host;
    client.port = settings.tcp_port;
    const bool started = client.Open();
    link.UseTcpLink(client, settings.timeout_ms);
    if (wait == TcpWait::kNoWait) return started ? LinkOpenError::kNone : LinkOpenError::kTcpStart;
    if (!started) return LinkOpenError::kTcpStart;
    return client.WaitConnected(settings.timeout_ms) ? LinkOpenError::kNone
                                                     : LinkOpenError::kTcpConnect;
  }
  if (!link.OpenSerialLink(settings.serial_port, settings.baud)) return LinkOpenError::kSerialOpen;
  link.SetReplyTimeout(settings.timeout_ms);
  if (link.SetSerialParity(settings.parity) != 0) return LinkOpenError::kSerialParity;
  return LinkOpenError::kNone;
}

}  // namespace rt8100

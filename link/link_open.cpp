#include "link/link_open.h"

#include <cerrno>

#include "link/tcp_client.h"

namespace rt8100 {

LinkOpenOutcome OpenLink(Link& link, TcpClient& client, const LinkSettings& settings,
                         TcpWait wait) {
  if (settings.kind == LinkKind::kTcp) {
    client.host = settings.host;
    client.port = settings.tcp_port;
    const bool started = client.Open();
    link.UseTcpLink(client, settings.timeout_ms);
    if (!started) return {LinkOpenError::kTcpStart};
    if (wait == TcpWait::kNoWait || client.WaitConnected(settings.timeout_ms)) return {};
    return {LinkOpenError::kTcpConnect};
  }
  errno = 0;
  if (!link.OpenSerialLink(settings.serial_port, settings.baud)) {
    return {LinkOpenError::kSerialOpen, errno};
  }
  link.SetReplyTimeout(settings.timeout_ms);
  if (link.SetSerialParity(settings.parity) != 0) return {LinkOpenError::kSerialParity};
  return {};
}

}  // namespace rt8100

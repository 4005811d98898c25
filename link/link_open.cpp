/*
 * Turns named option texts into LinkSettings and opens a link from them. ApplyLinkOption takes one
 * option per call and answers with an error text, or an empty string when it was accepted; its
 * words parameter picks between site-file and command-line phrasing. Once the settings are filled,
 * OpenLink names the link and brings up either the TCP client or the serial port.
 */
#include "link/link_open.h"

#include <cerrno>
#include <charconv>

#include "link/controller_identity.h"
#include "link/serial_port.h"
#include "link/tcp_client.h"

namespace rt8100 {

namespace {

constexpr int kMaxBaud = 4000000;
constexpr int kMaxReplyTimeoutMs = 600000;

}  // namespace

bool ParseNumber(std::string_view text, int lo, int hi, int& value) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing characters such as "9600x", and ec catches values too large for
  // an int. value is written only on success, so callers may pass a live setting.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi) {
    return false;
  }
  value = v;
  return true;
}

// Each branch checks before it assigns, so an error leaves the settings unchanged. Only "serial"
// and "tcp" choose the kind of link; when both are given, the later call wins.
std::string ApplyLinkOption(std::string_view name, std::string_view text, LinkSettings& settings,
                            LinkOptionWords words) {
  const bool site = words == LinkOptionWords::kSiteFile;
  if (name == "serial") {
    if (text.empty()) return site ? "serial is empty" : "--serial needs a port";
    settings.kind = LinkKind::kSerial;
    settings.serial_port = text;
  } else if (name == "tcp") {
    std::string host, error;
    // Starts from the port already set, and the results go through locals so that a bad endpoint
    // changes nothing.
    int port = settings.tcp_port;
    if (!SplitTcpEndpoint(std::string(text), host, port, error)) return error;
    settings.kind = LinkKind::kTcp;
    settings.host = host;
    settings.tcp_port = port;
  } else if (name == "host") {
    if (text.empty()) return "--tcp needs a host";
    settings.host = text;
  } else if (name == "tcp-port") {
    if (!ParseNumber(text, 1, 65535, settings.tcp_port)) {
      return "bad TCP port \"" + std::string(text) + "\"";
    }
  } else if (name == "baud") {
    int baud = 0;
    // The range is checked first, so the list of supported rates is only asked about a real
    // number.
    if (!ParseNumber(text, 1, kMaxBaud, baud)) {
      if (site) return "baud must be a whole number from 1 to " + std::to_string(kMaxBaud);
      return "unsupported baud rate \"" + std::string(text) + "\"";
    }
    if (!IsSupportedBaud(baud)) {
      if (site) return "unsupported baud rate " + std::to_string(baud);
      return "unsupported baud rate \"" + std::string(text) + "\"";
    }
    settings.baud = baud;
  } else if (name == "parity") {
    const std::optional<Parity> parity = ParseParity(text);
    if (!parity) return "parity must be none, odd, even, mark or space";
    settings.parity = *parity;
  } else if (name == "parity-number") {
    int number = 0;
    // "3" goes on to ParityFromNumber; "5" or "x" fails the range or the parse and ends as
    // nullopt.
    const std::optional<Parity> parity =
        ParseNumber(text, 0, 4, number) ? ParityFromNumber(number) : std::nullopt;
    if (!parity) return "parity must be 0..4";
    settings.parity = *parity;
  } else if (name == "timeout") {
    int timeout = 0;
    if (!ParseNumber(text, 1, kMaxReplyTimeoutMs, timeout)) {
      if (site) {
        return "timeout (ms) must be a whole number from 1 to " +
               std::to_string(kMaxReplyTimeoutMs);
      }
      return "--timeout must be 1.." + std::to_string(kMaxReplyTimeoutMs) + " ms";
    }
    settings.timeout_ms = timeout;
  } else if (name == "trace") {
    settings.recording.trace = true;
  } else if (name == "capture-secrets") {
    settings.recording.capture_secrets = true;
  } else if (name == "capture") {
    if (text.empty()) return "--capture needs a file";
    settings.recording.capture = text;
  } else {
    return "unknown link option \"" + std::string(name) + "\"";
  }
  return {};
}

LinkOpenOutcome OpenLink(Link& link, TcpClient& client, const LinkSettings& settings,
                         TcpWait wait) {
  // Named before opening, so the link carries this line's name even when the open fails.
  link.set_name(LinkName(settings));
  if (settings.kind == LinkKind::kTcp) {
    client.host = settings.host;
    client.port = settings.tcp_port;
    const bool started = client.Open();
    // The client is selected before the start is checked, so after kTcpStart the link already
    // reports TCP.
    link.UseTcpLink(client, settings.ReplyTimeoutMs());
    if (!started) return {LinkOpenError::kTcpStart};
    // With kNoWait, success means only that connecting has started.
    if (wait == TcpWait::kNoWait || client.WaitConnected(settings.ReplyTimeoutMs())) return {};
    return {LinkOpenError::kTcpConnect};
  }
  // Cleared so that the code reported below cannot be left over from an earlier call.
  errno = 0;
  if (!link.OpenSerialLink(settings.serial_port, settings.baud)) {
    return {LinkOpenError::kSerialOpen, errno};
  }
  // Must follow OpenSerialLink, which sets the time-out back to its 500 ms default.
  link.SetReplyTimeout(settings.ReplyTimeoutMs());
  if (link.SetSerialParity(settings.parity) != 0) return {LinkOpenError::kSerialParity};
  return {};
}

}  // namespace rt8100

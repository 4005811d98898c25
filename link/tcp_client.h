// Non-blocking TCP client socket with the notifications the console needs.
//
// Any thread may call Send/Receive/Discard (the one running a transaction);
// the owner calls ProcessEvents on its own thread (the console: the GUI thread,
// woken by a notifier on fd() or a timer) and gets every notification from
// there and only from there. ProcessEvents never consumes received data, so a
// remote close is noticed without stealing bytes the next command needs.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace rt8100 {

// Splits "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT"; a bare IPv6 address
// ("::1", more than one colon) is a host without a port. port is left alone
// when none is given. False, with the reason, on an empty host, an unclosed
// bracket or a port outside 1..65535.
bool SplitTcpEndpoint(const std::string& text, std::string& host, int& port, std::string& error);

enum class SocketErrorKind { kGeneral, kSend, kReceive, kConnect, kDisconnect, kAccept, kLookup };

const char* SocketErrorKindName(SocketErrorKind kind);

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // A name, an IPv4 address or an IPv6 address (brackets allowed).
  std::string host;
  int port = 2001;

  std::function<void()> on_connect;
  std::function<void()> on_disconnect;
  // Error kind and the system's error code.
  std::function<void(SocketErrorKind, int)> on_error;

  // Starts an asynchronous connect to host:port. False (and on_error with
  // kLookup or kConnect from the next ProcessEvents) when it cannot start.
  bool Open();
  // Closes the socket; on_disconnect follows if it was connected.
  void Close();
  bool Connected() const;
  // True from Open until Close or a failure.
  bool Active() const;
  // Descriptor to watch for events, -1 when closed.
  int fd() const;

  // Delivers pending notifications: connect completion, connect failure,
  // remote close noticed here or by Receive. Waits at most wait_ms for one.
  void ProcessEvents(int wait_ms = 0);
  // Convenience for command-line use: ProcessEvents until connected or failed.
  bool WaitConnected(int timeout_ms);

  // Sends all of text; false when not connected or on a fault.
  bool Send(const std::string& text);
  // Appends what has arrived (possibly nothing), at most max bytes, after
  // waiting at most wait_ms for something. One read per call, so a caller
  // that loops sees its clock between reads however fast the peer sends.
  // False when not connected, when the peer closed or on a fault; the close
  // is then reported by the next ProcessEvents.
  bool Receive(std::string& out, int wait_ms, std::size_t max = kReceiveChunk);
  // Drops what has arrived and not been read (a peer that keeps flooding is
  // only drained up to a bound; the reader copes with the rest).
  void DiscardInput();

  static constexpr std::size_t kReceiveChunk = 4096;

 private:
  void FailLocked(SocketErrorKind kind, int code);
  void CloseLocked();

  mutable std::mutex mu_;
  int fd_ = -1;
  bool connecting_ = false;
  bool connected_ = false;
  bool pending_connect_ = false;
  bool pending_disconnect_ = false;
  bool pending_error_ = false;
  SocketErrorKind error_kind_ = SocketErrorKind::kGeneral;
  int error_code_ = 0;
};

}  // namespace rt8100

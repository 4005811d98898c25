/*
 * Parses a HOST:PORT endpoint and runs a non-blocking TCP client as a small state machine guarded
 * by mu_. Opening, sending, receiving and closing change the socket state and leave pending flags
 * behind; ProcessEvents finishes an asynchronous connect, notices a remote close and turns the
 * flags into callbacks once the mutex is released. Open therefore has to be followed by
 * ProcessEvents or WaitConnected before data can flow, unless the connect succeeds at once. Waits
 * happen without the mutex, so the descriptor is compared again afterwards.
 */
#include "link/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/fd_io.h"

namespace rt8100 {

// Both outputs are written after all checks have passed, so a failure changes nothing but error.
// For "[::1]:2001" the bracket closes at index 4, giving host "::1" and port text "2001"; "::1"
// has a second colon and stays whole as the host.
bool SplitTcpEndpoint(const std::string& text, std::string& host, int& port, std::string& error) {
  std::string h = text;
  std::string p;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
      error = "bad TCP endpoint \"" + text + "\"";
      return false;
    }
    h = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      has_port = true;
      p = text.substr(close + 2);
    }
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    has_port = true;
  }
  if (h.empty()) {
    error = "--tcp needs a host";
    return false;
  }
  // A host with a colon can only be an IPv6 address (a zone after '%'
  // aside): anything else would be written back as a "[...]:PORT" that no
  // reader takes for the same endpoint.
  if (h.find(':') != std::string::npos) {
    // The zone is cut off for the check alone: "fe80::1%eth0" is tested as "fe80::1", while host
    // keeps the zone.
    in6_addr address{};
    if (::inet_pton(AF_INET6, h.substr(0, h.find('%')).c_str(), &address) != 1) {
      error = "bad TCP endpoint \"" + text + "\"";
      return false;
    }
  }
  if (has_port) {
    int v = 0;
    // Five digits at most keep std::stoi within int (99999 at worst); the range check then rejects
    // 65536 and up. A trailing colon, as in "host:", leaves the port text empty and is refused.
    bool digits = !p.empty() && p.size() <= 5;
    for (char c : p) {
      if (c < '0' || c > '9') digits = false;
    }
    if (digits) v = std::stoi(p);
    if (!digits || v < 1 || v > 65535) {
      error = "bad TCP port in \"" + text + "\"";
      return false;
    }
    port = v;
  }
  host = h;
  return true;
}

const char* SocketErrorKindName(SocketErrorKind kind) {
  switch (kind) {
    case SocketErrorKind::kGeneral:
      return "general";
    case SocketErrorKind::kSend:
      return "send";
    case SocketErrorKind::kReceive:
      return "receive";
    case SocketErrorKind::kConnect:
      return "connect";
    case SocketErrorKind::kDisconnect:
      return "disconnect";
    case SocketErrorKind::kAccept:
      return "accept";
    case SocketErrorKind::kLookup:
      return "lookup";
  }
  return "general";
}

TcpClient::~TcpClient() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::Open() {
  std::unique_lock lock(mu_);
  CloseLocked();
  // Cleared after CloseLocked, which may just have set a disconnect: reopening a connected client
  // reports nothing about the old connection.
  pending_connect_ = pending_disconnect_ = pending_error_ = false;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  // "[::1]" is how an IPv6 address is written beside a port; the lookup
  // wants it bare.
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  const int gai = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &res);
  if (gai != 0 || res == nullptr) {
    // The code stored with kLookup is getaddrinfo's own result, not an errno value.
    FailLocked(SocketErrorKind::kLookup, gai);
    return false;
  }
  const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    FailLocked(SocketErrorKind::kConnect, errno);
    return false;
  }
  // Frames are small and strictly request/reply: never hold one back.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
  // Saved at once, since freeaddrinfo may overwrite errno.
  const int err = errno;
  ::freeaddrinfo(res);
  // Stored before the result is judged, so that FailLocked closes this descriptor on a refused
  // connect.
  fd_ = fd;
  if (rc == 0) {
    connected_ = true;
    pending_connect_ = true;
    return true;
  }
  if (err != EINPROGRESS) {
    FailLocked(SocketErrorKind::kConnect, err);
    return false;
  }
  connecting_ = true;
  return true;
}

// The caller holds mu_. A disconnect becomes pending only if a connection was up, so a second call
// adds no second notification.
void TcpClient::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (connected_) pending_disconnect_ = true;
  connected_ = false;
  connecting_ = false;
}

void TcpClient::FailLocked(SocketErrorKind kind, int code) {
  // Must be read before CloseLocked, which resets connected_.
  const bool was_connected = connected_;
  CloseLocked();
  // A lost connection is a disconnect, not an error; only failures while
  // connecting (or without a connection) are errors.
  if (!was_connected) {
    pending_disconnect_ = false;
    pending_error_ = true;
    error_kind_ = kind;
    error_code_ = code;
  }
}

void TcpClient::Close() {
  {
    std::lock_guard lock(mu_);
    CloseLocked();
    pending_connect_ = false;
  }
  // Runs the callbacks on the calling thread, after the lock above has been released.
  ProcessEvents(0);
}

bool TcpClient::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

bool TcpClient::Active() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

int TcpClient::fd() const {
  std::lock_guard lock(mu_);
  return fd_;
}

void TcpClient::ProcessEvents(int wait_ms) {
  bool fire_connect = false, fire_disconnect = false, fire_error = false;
  SocketErrorKind kind = SocketErrorKind::kGeneral;
  int code = 0;
  {
    std::unique_lock lock(mu_);
    // With a notification already pending the poll is skipped, so it is delivered without waiting.
    if (fd_ >= 0 && !pending_connect_ && !pending_disconnect_ && !pending_error_) {
      // POLLOUT marks the end of a connect attempt, good or bad. Once connected, POLLRDHUP is
      // asked for instead of POLLIN, so unread data does not wake the poll.
      pollfd p{fd_, static_cast<short>(connecting_ ? POLLOUT : POLLRDHUP), 0};
      const int fd = fd_;
      // Wait without the lock so a transaction on another thread is never held up.
      lock.unlock();
      const int rc = ::poll(&p, 1, wait_ms);
      lock.lock();
      // Another thread may have closed or replaced the socket during the wait; the result then no
      // longer applies.
      if (rc > 0 && fd_ == fd) {
        if (connecting_) {
          // Writable does not mean connected: SO_ERROR holds the outcome of the attempt, 0 for
          // success.
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0) {
            FailLocked(SocketErrorKind::kConnect, err);
          } else {
            connecting_ = false;
            connected_ = true;
            pending_connect_ = true;
          }
        } else if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
          // Only the peer's close matters here; data already queued stays for
          // the next read (a transaction will discard it before its request).
          CloseLocked();
        }
      }
    }
    if (pending_connect_) {
      fire_connect = true;
      pending_connect_ = false;
    }
    if (pending_error_) {
      fire_error = true;
      pending_error_ = false;
      kind = error_kind_;
      code = error_code_;
    }
    if (pending_disconnect_) {
      fire_disconnect = true;
      pending_disconnect_ = false;
    }
  }
  // Called without mu_, which is not recursive: a callback that calls Open, Send or Close would
  // otherwise deadlock. Connect goes before disconnect, so a short-lived connection is reported in
  // order.
  if (fire_connect && on_connect) on_connect();
  if (fire_error && on_error) on_error(kind, code);
  if (fire_disconnect && on_disconnect) on_disconnect();
}

// Waits in slices of at most 50 ms: a timeout of 120 gives up to 50, 50 and 20. State is checked
// before the time, so even a timeout of 0 sees a finished connect. On time-out the attempt stays
// open.
bool TcpClient::WaitConnected(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ProcessEvents(0);
    {
      std::lock_guard lock(mu_);
      if (connected_) return true;
      if (fd_ < 0) return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    ProcessEvents(static_cast<int>(left > 50 ? 50 : left));
  }
}

// Holds mu_ for the whole write, so the descriptor cannot be closed midway. A failed write closes
// the socket and leaves the disconnect for ProcessEvents.
bool TcpClient::Send(const std::string& text) {
  std::lock_guard lock(mu_);
  if (!connected_) return false;
  if (WriteAll(fd_, text, FdKind::kSocket)) return true;
  CloseLocked();
  return false;
}

bool TcpClient::Receive(std::string& out, int wait_ms, std::size_t max) {
  int fd;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return false;
    fd = fd_;
  }
  pollfd p{fd, POLLIN, 0};
  // A negative wait would make poll block without limit, so it becomes 0.
  const int rc = ::poll(&p, 1, wait_ms < 0 ? 0 : wait_ms);
  std::lock_guard lock(mu_);
  if (!connected_ || fd_ != fd) return false;
  if (rc < 0) return errno == EINTR;
  // A zero-length recv returns 0, which would be mistaken below for the peer closing.
  if (rc == 0 || max == 0) return true;
  char buf[kReceiveChunk];
  const std::size_t want = max < sizeof buf ? max : sizeof buf;
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Readable yet empty (another reader took it): nothing, not a fault.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // 0: the peer closed; <0: a fault. Either way the connection is gone.
    CloseLocked();
    return false;
  }
}

void TcpClient::DiscardInput() {
  std::lock_guard lock(mu_);
  if (!connected_) return;
  // What a flooding peer sends while we drain would keep us here for ever.
  constexpr std::size_t kMaxDiscard = 1 << 20;
  char buf[kReceiveChunk];
  std::size_t dropped = 0;
  // The bound is 1 MiB, or 256 full chunks of 4096 bytes.
  while (dropped < kMaxDiscard) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A zero read is the peer's close; an empty queue (EAGAIN) ends the drain with the connection
    // still up.
    if (n == 0) CloseLocked();
    return;
  }
}

}  // namespace rt8100

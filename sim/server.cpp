#include "sim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/frame.h"

namespace rt8100::sim {

namespace {

constexpr std::size_t kMaxQueuedPerConnection = 64;
// Replies waiting for a TCP client that does not read them. Far more than any
// client that reads its replies ever leaves unsent; past it the client is
// closed rather than kept in memory.
constexpr std::size_t kMaxOutbox = 64 * 1024;
// A reply that cannot be written within this time after it was due (a
// client that stopped reading) is given up.
constexpr int kReplyGraceMs = 10000;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The log-on group carries passwords in its arguments: keep them out of the
// trace, leaving the group and type visible.
std::string MaskSecrets(const std::string& frame) {
  if (frame.size() < 18 || frame.compare(7, 2, "48") != 0) return frame;
  std::string masked = frame;
  for (std::size_t i = 13 + 4; i + 5 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

std::string NumericHost(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
  }
  return text;
}

int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return 0;
}

}  // namespace

ServerConfig ServerConfigFrom(const SimOptions& o) {
  ServerConfig config{o.listen, o.pty_path, o.echo, o.baud, o.faults, o.verbose};
  config.idle_timeout_ms = o.idle_timeout_ms;
  config.max_clients = o.max_clients;
  return config;
}

// -------------------------------------------------------------- server

struct SimServer::Client {
  int fd = -1;
  RequestFrameCutter cutter;
  int requests = 0;
  std::string outbox;  // reply bytes the socket has not taken yet
  bool close_when_flushed = false;
  std::int64_t last_activity_ms = 0;
};

struct SimServer::Pending {
  int connection;
  std::string frame;
  std::int64_t received_ms;
};

struct SimServer::PacedReply {
  struct Chunk {
    std::string bytes;
    std::int64_t not_before_ms;
    std::size_t sent = 0;
  };
  int connection = 0;
  std::deque<Chunk> chunks;
  bool close_after = false;
  bool blocked = false;  // waiting for the descriptor to take more
  std::int64_t deadline_ms = 0;
};

SimServer::SimServer(ControllerLine& line, ServerConfig config, std::ostream& log)
    : line_(line),
      config_(std::move(config)),
      log_(log),
      shaper_(config_.faults),
      pacer_(config_.baud) {}

SimServer::~SimServer() {
  for (int fd : listeners_) close(fd);
  for (auto& [id, client] : clients_) close(client->fd);
}

bool SimServer::Start(std::string& error) {
  for (const auto& endpoint : config_.listen) {
    if (!Listen(endpoint, error)) return false;
  }
  if (!config_.pty_path.empty()) {
    if (!pty_.Open(config_.pty_path, error)) return false;
    if (pty_.watch_fd() >= 0) {
      WatchFd(pty_.watch_fd(), POLLIN, [this](short) {
        if (!pty_.OnOpenOrClose()) return;
        // Nobody holds the line: what a departed client left half-sent or
        // unanswered must not reach the next one.
        pty_cutter_ = RequestFrameCutter();
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                    [](const Pending& p) { return p.connection == kPtyConnection; }),
                     queue_.end());
        if (paced_ && paced_->connection == kPtyConnection) paced_.reset();
        if (config_.verbose) log_ << "pty: last client gone, line released" << std::endl;
      });
    }
  }
  return true;
}

bool SimServer::Listen(const Endpoint& endpoint, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (const int rc = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + endpoint.host + ": " + gai_strerror(rc);
    return false;
  }
  int fd = -1;
  std::string why;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 16) != 0 || !SetNonBlocking(fd)) {
      why = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot listen on " + endpoint.host + ":" + port + ": " + why;
    return false;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listeners_.push_back(fd);
  bound_.push_back(Endpoint{NumericHost(addr), PortOf(addr)});
  return true;
}

std::string SimServer::ReadyLine() const {
  std::string line;
  for (const auto& e : bound_) {
    if (!line.empty()) line += "; ";
    const bool v6 = e.host.find(':') != std::string::npos;
    line += "listening on " + (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
  }
  if (!pty_.link_path().empty()) {
    if (!line.empty()) line += "; ";
    line += "pty " + pty_.link_path();
  }
  return line;
}

void SimServer::Trace(const std::string& what, const std::string& frame) const {
  if (config_.verbose) log_ << what << " " << Printable(MaskSecrets(frame)) << std::endl;
}

void SimServer::Accept(int listen_fd) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (static_cast<int>(clients_.size()) >= config_.max_clients) {
    // Silent sockets must not lock everybody out: the one that has waited
    // longest without a request in hand makes room.
    const int victim = OldestIdleClient();
    if (victim == 0) {
      close(fd);
      if (config_.verbose) log_ << "connection refused: every client is busy" << std::endl;
      return;
    }
    if (config_.verbose) log_ << "connection " << victim << ": idle at the limit" << std::endl;
    CloseClient(victim);
  }
  // Replies are small and must not wait for more to send, least of all the
  // pieces of a split reply.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto client = std::make_unique<Client>();
  client->fd = fd;
  client->last_activity_ms = NowUs() / 1000;
  const int id = next_connection_++;
  clients_[id] = std::move(client);
  if (config_.verbose) log_ << "connection " << id << " opened" << std::endl;
}

void SimServer::CloseClient(int connection) {
  const auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  close(it->second->fd);
  clients_.erase(it);
  if (paced_ && paced_->connection == connection) paced_.reset();
  if (config_.verbose) log_ << "connection " << connection << " closed" << std::endl;
}

bool SimServer::IsIdle(int connection) const {
  const auto it = clients_.find(connection);
  if (it == clients_.end() || !it->second->outbox.empty()) return false;
  if (paced_ && paced_->connection == connection) return false;
  return std::none_of(queue_.begin(), queue_.end(),
                      [&](const Pending& p) { return p.connection == connection; });
}

int SimServer::OldestIdleClient() const {
  int oldest = 0;
  std::int64_t oldest_ms = 0;
  for (const auto& [id, client] : clients_) {
    if (!IsIdle(id)) continue;
    if (oldest == 0 || client->last_activity_ms < oldest_ms) {
      oldest = id;
      oldest_ms = client->last_activity_ms;
    }
  }
  return oldest;
}

void SimServer::CloseIdleClients(std::int64_t now_ms) {
  if (config_.idle_timeout_ms <= 0) return;
  std::vector<int> idle;
  for (const auto& [id, client] : clients_) {
    if (now_ms - client->last_activity_ms >= config_.idle_timeout_ms && IsIdle(id)) {
      idle.push_back(id);
    }
  }
  for (int id : idle) {
    if (config_.verbose) log_ << "connection " << id << ": idle too long" << std::endl;
    CloseClient(id);
  }
}

bool SimServer::QueueOutput(int connection, const std::string& bytes) {
  const auto it = clients_.find(connection);
  if (it == clients_.end()) return false;
  Client& client = *it->second;
  if (client.outbox.size() + bytes.size() > kMaxOutbox) {
    log_ << "connection " << connection << " closed: it does not read its replies" << std::endl;
    CloseClient(connection);
    return false;
  }
  client.outbox += bytes;
  FlushOutput(connection);
  return clients_.count(connection) != 0;
}

void SimServer::FlushOutput(int connection) {
  const auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  Client& client = *it->second;
  while (!client.outbox.empty()) {
    const ssize_t n =
        send(client.fd, client.outbox.data(), client.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      CloseClient(connection);
      return;
    }
    client.outbox.erase(0, static_cast<std::size_t>(n));
    client.last_activity_ms = NowUs() / 1000;
  }
  if (client.close_when_flushed) CloseClient(connection);
}

void SimServer::ReadFrom(int connection, int fd, RequestFrameCutter& cutter) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n == 0 && connection != kPtyConnection) {
    CloseClient(connection);
    return;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    if (connection != kPtyConnection) CloseClient(connection);
    return;
  }
  cutter.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  const std::int64_t now_ms = NowUs() / 1000;
  if (const auto it = clients_.find(connection); it != clients_.end()) {
    it->second->last_activity_ms = now_ms;
  }
  std::string frame;
  while (cutter.Next(frame)) {
    const auto queued = std::count_if(queue_.begin(), queue_.end(),
                                      [&](const Pending& p) { return p.connection == connection; });
    // A client that floods without reading only loses its own frames.
    if (static_cast<std::size_t>(queued) >= kMaxQueuedPerConnection) continue;
    queue_.push_back(Pending{connection, std::move(frame), now_ms});
  }
}

int SimServer::WriteFd(int connection) const {
  if (connection == kPtyConnection) return pty_.master();
  const auto it = clients_.find(connection);
  return it == clients_.end() ? -1 : it->second->fd;
}

void SimServer::StartNextReply(std::int64_t now_ms) {
  while (!paced_ && !queue_.empty()) {
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    if (WriteFd(p.connection) < 0) continue;  // its connection has gone

    const bool on_pty = p.connection == kPtyConnection;
    Trace("<-", p.frame);
    ShapeInput in;
    in.request = p.frame;
    in.received_ms = p.received_ms;
    in.start_ms = now_ms;
    in.echo = on_pty && config_.echo;
    in.understood = !on_pty || shaper_.Understands(pty_.ClientBaud());
    if (!in.understood) {
      const auto req = CheckRequestFrame(p.frame);
      if (req && line_.Find(req->address) != nullptr) in.addressed = req->address;
    } else {
      const FrameOutcome out = line_.HandleFrame(p.frame, SystemNow());
      if (out.controller != nullptr) {
        in.addressed = out.controller->address;
        in.reply = out.reply;
        if (!on_pty) in.connection_requests = ++clients_[p.connection]->requests;
      }
    }
    ShapedReply shaped = shaper_.Shape(in);
    if (config_.verbose && shaped.note == ShapedReply::Note::kNotUnderstood) {
      log_ << "   (not understood: the client is at another speed)" << std::endl;
    } else if (config_.verbose && shaped.note == ShapedReply::Note::kDropped) {
      log_ << "   (no reply: --drop-every)" << std::endl;
    }
    if (!shaped.reply.empty()) Trace("->", shaped.reply);
    if (shaped.chunks.empty() && !shaped.close_after) continue;

    auto paced = std::make_unique<PacedReply>();
    paced->connection = p.connection;
    paced->close_after = shaped.close_after;
    std::size_t bytes = 0;
    for (auto& c : shaped.chunks) {
      bytes += c.bytes.size();
      paced->chunks.push_back({std::move(c.bytes), c.at_ms});
    }
    const std::int64_t last = paced->chunks.empty() ? now_ms : paced->chunks.back().not_before_ms;
    paced->deadline_ms = last + pacer_.WireMs(bytes) + kReplyGraceMs;
    paced_ = std::move(paced);
  }
}

void SimServer::AdvanceReply(std::int64_t now_us) {
  const std::int64_t now_ms = now_us / 1000;
  while (paced_) {
    if (paced_->chunks.empty()) {
      const int connection = paced_->connection;
      const bool close_after = paced_->close_after;
      paced_.reset();
      if (close_after) {
        // Only once the client has had its last reply.
        const auto it = clients_.find(connection);
        if (it != clients_.end()) {
          it->second->close_when_flushed = true;
          FlushOutput(connection);
        }
      }
      return;
    }
    if (now_ms > paced_->deadline_ms) {
      log_ << "giving up a reply that could not be written in time" << std::endl;
      if (paced_->connection == kPtyConnection) {
        paced_.reset();
      } else {
        CloseClient(paced_->connection);
      }
      return;
    }
    PacedReply::Chunk& chunk = paced_->chunks.front();
    if (now_ms < chunk.not_before_ms) return;
    if (paced_->connection != kPtyConnection) {
      // A TCP client gets its bytes through its own bounded queue, so a
      // client that stops reading holds up nobody but itself.
      const std::string bytes = chunk.bytes.substr(chunk.sent);
      paced_->chunks.pop_front();
      QueueOutput(paced_->connection, bytes);  // on failure the paced went with the client
      continue;
    }
    const int fd = WriteFd(paced_->connection);
    if (fd < 0) {
      paced_.reset();
      return;
    }
    const std::size_t want =
        pacer_.Allowance(now_us, chunk.sent == 0, chunk.bytes.size() - chunk.sent);
    if (want == 0) return;
    const ssize_t n = write(fd, chunk.bytes.data() + chunk.sent, want);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        paced_->blocked = true;
        pty_.DiscardUnread();
        return;
      }
      paced_.reset();
      return;
    }
    paced_->blocked = false;
    chunk.sent += static_cast<std::size_t>(n);
    pacer_.Sent(static_cast<std::size_t>(n));
    if (chunk.sent == chunk.bytes.size()) {
      paced_->chunks.pop_front();
    } else if (!pacer_.paced()) {
      paced_->blocked = true;  // the descriptor took only part of it
      return;
    }
  }
}

int SimServer::NextWakeMs(std::int64_t now_us) const {
  std::int64_t wake_us = now_us + 1000000;
  const std::int64_t now_ms = now_us / 1000;
  for (const auto& t : timers_) wake_us = std::min(wake_us, t.due_ms * 1000);
  if (paced_) {
    wake_us = std::min(wake_us, (paced_->deadline_ms + 1) * 1000);
    if (!paced_->chunks.empty() && !paced_->blocked) {
      const auto& chunk = paced_->chunks.front();
      if (chunk.not_before_ms > now_ms) {
        wake_us = std::min(wake_us, chunk.not_before_ms * 1000);
      } else if (paced_->connection == kPtyConnection && pacer_.paced()) {
        wake_us = std::min(wake_us, pacer_.NextByteUs(now_us));
      } else {
        wake_us = now_us;
      }
    }
  } else if (!queue_.empty()) {
    wake_us = now_us;
  }
  const std::int64_t ms = (wake_us - now_us + 999) / 1000;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000));
}

void SimServer::RunTimers(std::int64_t now_ms) {
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].due_ms > now_ms) continue;
    timers_[i].due_ms += timers_[i].interval_ms;
    if (timers_[i].due_ms <= now_ms) timers_[i].due_ms = now_ms + timers_[i].interval_ms;
    timers_[i].callback(SystemNow());
  }
}

void SimServer::Run() {
  while (!stop_) RunOnce(1000);
}

void SimServer::RunOnce(int max_wait_ms) {
  std::int64_t now_us = NowUs();
  RunTimers(now_us / 1000);
  CloseIdleClients(now_us / 1000);
  StartNextReply(now_us / 1000);
  AdvanceReply(now_us);
  StartNextReply(now_us / 1000);

  enum class Kind { kListener, kClient, kPty, kWatch };
  struct Slot {
    Kind kind;
    int id;  // listener fd, connection, or watch index
  };
  std::vector<pollfd> fds;
  std::vector<Slot> slots;
  auto want_out = [&](int connection) {
    return paced_ && paced_->blocked && paced_->connection == connection;
  };
  for (const auto& [id, client] : clients_) {
    fds.push_back({client->fd, static_cast<short>(POLLIN | (client->outbox.empty() ? 0 : POLLOUT)), 0});
    slots.push_back({Kind::kClient, id});
  }
  if (pty_.master() >= 0) {
    fds.push_back(
        {pty_.master(), static_cast<short>(POLLIN | (want_out(kPtyConnection) ? POLLOUT : 0)), 0});
    slots.push_back({Kind::kPty, kPtyConnection});
  }
  const std::vector<Watch> watches = watches_;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    fds.push_back({watches[i].fd, watches[i].events, 0});
    slots.push_back({Kind::kWatch, static_cast<int>(i)});
  }
  // Listeners last: a client that closed in this pass has made room before a
  // new one is taken, so a reconnect at the limit is not refused.
  for (int fd : listeners_) {
    fds.push_back({fd, POLLIN, 0});
    slots.push_back({Kind::kListener, fd});
  }

  const int wait = std::min(max_wait_ms, NextWakeMs(now_us));
  const int ready = poll(fds.data(), fds.size(), wait);
  if (ready > 0) {
    for (std::size_t i = 0; i < fds.size() && !stop_; ++i) {
      const short revents = fds[i].revents;
      if (revents == 0) continue;
      const Slot& slot = slots[i];
      switch (slot.kind) {
        case Kind::kListener:
          Accept(slot.id);
          break;
        case Kind::kClient:
          if (revents & POLLOUT) FlushOutput(slot.id);
          if (revents & (POLLIN | POLLHUP | POLLERR)) {
            const auto it = clients_.find(slot.id);
            if (it != clients_.end()) ReadFrom(slot.id, it->second->fd, it->second->cutter);
          }
          break;
        case Kind::kPty:
          if (revents & POLLIN) ReadFrom(kPtyConnection, pty_.master(), pty_cutter_);
          break;
        case Kind::kWatch: {
          const Watch& w = watches[static_cast<std::size_t>(slot.id)];
          // Skip watches that an earlier callback of this pass removed.
          const bool still = std::any_of(watches_.begin(), watches_.end(),
                                         [&](const Watch& x) { return x.callback == w.callback; });
          if (still) (*w.callback)(revents);
          break;
        }
      }
    }
  }
  now_us = NowUs();
  if (paced_) paced_->blocked = false;  // try again; a full descriptor says so at once
  AdvanceReply(now_us);
  StartNextReply(now_us / 1000);
  AdvanceReply(now_us);
}

void SimServer::WatchFd(int fd, short events, FdCallback callback) {
  UnwatchFd(fd);
  watches_.push_back(Watch{fd, events, std::make_shared<FdCallback>(std::move(callback))});
}

void SimServer::UnwatchFd(int fd) {
  watches_.erase(
      std::remove_if(watches_.begin(), watches_.end(), [fd](const Watch& w) { return w.fd == fd; }),
      watches_.end());
}

void SimServer::WatchLines(int fd, LineCallback callback) {
  auto buffer = std::make_shared<std::string>();
  WatchFd(fd, POLLIN, [this, fd, buffer, callback = std::move(callback)](short) {
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      UnwatchFd(fd);
      if (!buffer->empty()) callback(*buffer);
      return;
    }
    buffer->append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = buffer->find('\n')) != std::string::npos) {
      std::string line = buffer->substr(0, eol);
      buffer->erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      callback(line);
    }
    if (buffer->size() > 4096) buffer->clear();  // not a line anybody typed
  });
}

void SimServer::AddTimer(int interval_ms, TimerCallback callback) {
  timers_.push_back(Timer{interval_ms, NowUs() / 1000 + interval_ms, std::move(callback)});
}

}  // namespace rt8100::sim

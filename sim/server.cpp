/*
 * Moves bytes between TCP sockets or a pseudo-terminal and the reply pacer from a single poll
 * loop. Input is cut into request frames and queued in the pacer; due replies come back through
 * QueueOutput into the client's outbox, which drains as the socket takes bytes. A send can end in
 * closing its client and erasing it from clients_, so code here looks connections up by number
 * again instead of keeping references across such calls. Start creates the descriptors that the
 * loop then polls, and timers and watch callbacks run between the same steps, so a slow callback
 * delays every reply.
 */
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
#include <cstring>

#include "sim/frame.h"

namespace rt8100::sim {

namespace {

// Replies waiting for a TCP client that does not read them. Far more than any
// client that reads its replies ever leaves unsent; past it the client is
// closed rather than kept in memory.
constexpr std::size_t kMaxOutbox = 64 * 1024;

// Read from the steady clock, so a change of the wall clock cannot fire or stall timers, idle
// limits or reply deadlines. Milliseconds elsewhere are this value divided by 1000.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads the present flags first so that setting O_NONBLOCK keeps the others.
bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The buffer has room for the longest IPv6 text, which also covers IPv4; any other family gives an
// empty string.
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

// The braces fill the first six fields by position, so their order must follow the declaration of
// ServerConfig; the last two are set by name.
ServerConfig ServerConfigFrom(const SimOptions& o) {
  ServerConfig config{o.listen, o.pty_path, o.echo, o.baud, o.faults, o.verbose};
  config.idle_timeout_ms = o.idle_timeout_ms;
  config.max_clients = o.max_clients;
  return config;
}

// -------------------------------------------------------------- server

struct SimServer::Client {
  // Owned, but Client has no destructor that closes it: whoever erases a client must close this
  // first, as CloseClient does.
  int fd = -1;
  RequestFrameCutter cutter;
  int requests = 0;
  std::string outbox;  // reply bytes the socket has not taken yet
  bool close_when_flushed = false;
  // Renewed on accept, on each read and on each successful send; both the idle timeout and the
  // choice of whom to drop at the limit go by it.
  std::int64_t last_activity_ms = 0;
};

// The pacer's options are read from config_, not from the parameter, which has been moved from by
// then. This holds because config_ and pty_ are declared before replies_.
SimServer::SimServer(ControllerLine& line, ServerConfig config, std::ostream& log)
    : line_(line),
      config_(std::move(config)),
      log_(log),
      replies_(line_, pty_, *this, {config_.faults, config_.baud, config_.echo, config_.verbose},
               log_) {}

// Closes sockets directly instead of through CloseClient, so nothing is logged or abandoned during
// teardown. Watched descriptors are left open, since they belong to whoever registered them.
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
        // A true result means the last client has gone; any other wake-up here leaves the cutter
        // and the queued requests alone.
        if (!pty_.OnOpenOrClose()) return;
        // Nobody holds the line: what a departed client left half-sent or
        // unanswered must not reach the next one.
        pty_cutter_ = RequestFrameCutter();
        replies_.Forget(kPtyConnection);
        if (config_.verbose) log_ << "pty: last client gone, line released" << std::endl;
      });
    }
  }
  return true;
}

// Tries the resolved addresses in order and keeps the first that can be bound, so one endpoint
// yields one listener even when its name has several addresses.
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
      // The reason is taken before close, which may overwrite errno.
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
  // Asks the socket for its real address, because a configured port 0 lets the system choose one
  // and ReadyLine must report the port clients can reach.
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
    // A colon in the host marks IPv6, which needs brackets to keep the port apart: "::1" with port
    // 5000 becomes "[::1]:5000".
    const bool v6 = e.host.find(':') != std::string::npos;
    line += "listening on " + (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
  }
  if (!pty_.link_path().empty()) {
    if (!line.empty()) line += "; ";
    line += "pty " + pty_.link_path();
  }
  return line;
}

// Takes the connection before checking the limit, so that a refused one is closed at once and does
// not stay in the backlog, waking poll again.
void SimServer::Accept(int listen_fd) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (static_cast<int>(clients_.size()) >= config_.max_clients) {
    // Silent sockets must not lock everybody out: the one that has waited
    // longest without a request in hand makes room.
    const int victim = OldestIdleClient();
    // Connection numbers start at 1, so 0 can stand for no idle client.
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

// Erases the client before telling the pacer, so Connected is already false when Abandon runs.
// References into the client are dead afterwards; an unknown number is ignored, which makes a
// second close harmless.
void SimServer::CloseClient(int connection) {
  const auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  close(it->second->fd);
  clients_.erase(it);
  replies_.Abandon(connection);
  if (config_.verbose) log_ << "connection " << connection << " closed" << std::endl;
}

bool SimServer::IsIdle(int connection) const {
  const auto it = clients_.find(connection);
  if (it == clients_.end() || !it->second->outbox.empty()) return false;
  return !replies_.Holds(connection);
}

int SimServer::OldestIdleClient() const {
  int oldest = 0;
  std::int64_t oldest_ms = 0;
  for (const auto& [id, client] : clients_) {
    if (!IsIdle(id)) continue;
    // The strict comparison keeps the lowest number on a tie, as the map is walked in rising
    // order.
    if (oldest == 0 || client->last_activity_ms < oldest_ms) {
      oldest = id;
      oldest_ms = client->last_activity_ms;
    }
  }
  return oldest;
}

void SimServer::CloseIdleClients(std::int64_t now_ms) {
  if (config_.idle_timeout_ms <= 0) return;
  // Numbers are collected first because CloseClient erases from the map being walked.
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
  // The bound is checked before any sending: with 65000 bytes unsent, a 600-byte reply makes
  // 65600, over 65536, and the client is closed.
  if (client.outbox.size() + bytes.size() > kMaxOutbox) {
    log_ << "connection " << connection << " closed: it does not read its replies" << std::endl;
    CloseClient(connection);
    return false;
  }
  client.outbox += bytes;
  FlushOutput(connection);
  // FlushOutput may have closed the client on a send error or a pending hang-up, so its presence
  // is checked afresh.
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
      // The socket is full: the rest stays in the outbox, and RunOnce asks for POLLOUT for as long
      // as it is not empty.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      CloseClient(connection);
      return;
    }
    client.outbox.erase(0, static_cast<std::size_t>(n));
    client.last_activity_ms = NowUs() / 1000;
  }
  // Reached only with an empty outbox, so a hang-up never cuts off queued bytes.
  if (client.close_when_flushed) CloseClient(connection);
}

// One read per call; poll reports the descriptor again if more is left. End of file or a read
// error closes a TCP client, but the pseudo-terminal stays open for its next user.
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
  // Any bytes count as activity, even an unfinished frame. The pseudo-terminal has no entry in
  // clients_, so it is skipped.
  if (const auto it = clients_.find(connection); it != clients_.end()) {
    it->second->last_activity_ms = now_ms;
  }
  std::string frame;
  while (cutter.Next(frame)) replies_.Enqueue(connection, std::move(frame), now_ms);
}

bool SimServer::Connected(int connection) const {
  return clients_.count(connection) != 0;
}

int SimServer::CountRequest(int connection) {
  // The connection must exist, as at() throws otherwise; the pseudo-terminal has no count.
  return ++clients_.at(connection)->requests;
}

void SimServer::CloseWhenFlushed(int connection) {
  const auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  it->second->close_when_flushed = true;
  // Flushing at once matters when the outbox is already empty: no POLLOUT would be requested, so
  // nothing else would trigger the close.
  FlushOutput(connection);
}

int SimServer::NextWakeMs(std::int64_t now_us) const {
  std::int64_t wake_us = now_us + 1000000;
  for (const auto& t : timers_) wake_us = std::min(wake_us, t.due_ms * 1000);
  if (const auto replies_us = replies_.NextWakeUs(now_us)) wake_us = std::min(wake_us, *replies_us);
  // Rounds up so poll does not wake before the due time and spin: 1500 microseconds ahead gives 2
  // ms. Overdue work gives 0 through the clamp below.
  const std::int64_t ms = (wake_us - now_us + 999) / 1000;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000));
}

void SimServer::RunTimers(std::int64_t now_ms) {
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].due_ms > now_ms) continue;
    // Adding to the old due time avoids drift: with interval 100 and due 1000, running at 1030
    // gives 1100. When that has passed too, say at 1250, the next line skips the missed ticks and
    // sets 1350.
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
  // The first call puts a reply on its way and Advance may finish it; the second then starts the
  // next one, so that NextWakeMs counts its due time before poll sleeps.
  replies_.StartNext(now_us / 1000);
  replies_.Advance(now_us);
  replies_.StartNext(now_us / 1000);

  enum class Kind { kListener, kClient, kPty, kWatch };
  struct Slot {
    Kind kind;
    int id;  // listener fd, connection, or watch index
  };
  std::vector<pollfd> fds;
  std::vector<Slot> slots;
  for (const auto& [id, client] : clients_) {
    fds.push_back(
        {client->fd, static_cast<short>(POLLIN | (client->outbox.empty() ? 0 : POLLOUT)), 0});
    slots.push_back({Kind::kClient, id});
  }
  if (pty_.master() >= 0) {
    const bool blocked = replies_.BlockedOn(kPtyConnection);
    fds.push_back({pty_.master(), static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0});
    slots.push_back({Kind::kPty, kPtyConnection});
  }
  // Callbacks may change watches_, so the pass works on a copy. Its shared pointers also keep a
  // callback alive while it unwatches itself, and tell a new watch on a reused descriptor from the
  // old one.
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
  // On a timeout or an interrupted poll the dispatch is skipped, but the replies below still
  // advance.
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
          // Hang-ups and errors go through the read too, which drains remaining input before it
          // meets the end and closes. The lookup is needed because the flush above may have closed
          // the client.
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
  // Clears the blocked mark without checking for POLLOUT, since a write to a full descriptor
  // simply sets it again.
  replies_.Unblock();
  replies_.Advance(now_us);
  replies_.StartNext(now_us / 1000);
  replies_.Advance(now_us);
}

void SimServer::WatchFd(int fd, short events, FdCallback callback) {
  // A descriptor has at most one watch; registering again replaces the earlier one.
  UnwatchFd(fd);
  watches_.push_back(Watch{fd, events, std::make_shared<FdCallback>(std::move(callback))});
}

void SimServer::UnwatchFd(int fd) {
  watches_.erase(
      std::remove_if(watches_.begin(), watches_.end(), [fd](const Watch& w) { return w.fd == fd; }),
      watches_.end());
}

void SimServer::WatchLines(int fd, LineCallback callback) {
  // Holds the unfinished line between reads and is shared by every copy of the callback.
  auto buffer = std::make_shared<std::string>();
  WatchFd(fd, POLLIN, [this, fd, buffer, callback = std::move(callback)](short) {
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // Unwatching comes before the final callback, which then receives a last line that had no
      // line end.
      UnwatchFd(fd);
      if (!buffer->empty()) callback(*buffer);
      return;
    }
    buffer->append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    // One read may complete several lines or none: "ab\r\ncd" delivers "ab" and leaves "cd" for
    // the next read.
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
  // The first call comes one full interval from now, not at once.
  timers_.push_back(Timer{interval_ms, NowUs() / 1000 + interval_ms, std::move(callback)});
}

}  // namespace rt8100::sim

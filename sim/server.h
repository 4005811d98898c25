// The simulator's I/O: one poll(2) loop serving TCP clients and a
// pseudo-terminal, answering frames one at a time in arrival order, each on
// the connection it came from.
//
// The loop also watches descriptors that others register (a second
// pseudo-terminal for a card issuer, standard input for typed lines) and
// runs periodic timers, so that everything shares one thread and the
// controllers need no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/frame.h"
#include "sim/line.h"
#include "sim/options.h"
#include "sim/pty_device.h"
#include "sim/reply_pacer.h"

namespace rt8100::sim {

struct ServerConfig {
  std::vector<Endpoint> listen;
  std::string pty_path;
  bool echo = false;
  int baud = 0;
  FaultOptions faults;
  bool verbose = false;
  // A TCP client that sends nothing for this long is closed; 0 keeps it.
  int idle_timeout_ms = 300000;
  int max_clients = 64;
};

ServerConfig ServerConfigFrom(const SimOptions& options);

class SimServer : private ReplyPacer::Clients {
 public:
  using FdCallback = std::function<void(short revents)>;
  using LineCallback = std::function<void(const std::string& line)>;
  using TimerCallback = std::function<void(SimTime now)>;

  SimServer(ControllerLine& line, ServerConfig config, std::ostream& log);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds the listeners and makes the pseudo-terminal.
  bool Start(std::string& error);
  // "listening on HOST:PORT" for each listener and "pty PATH", joined by "; ".
  std::string ReadyLine() const;
  const std::vector<Endpoint>& bound() const { return bound_; }
  const PseudoTerminal& pty() const { return pty_; }

  // Serves until RequestStop.
  void Run();
  // One pass of the loop, waiting at most max_wait_ms for something to do.
  void RunOnce(int max_wait_ms);
  void RequestStop() { stop_ = true; }
  bool stopping() const { return stop_; }

  // --- room for other devices served by the same loop ---
  // Calls back on the loop's thread whenever poll reports fd. The callback
  // must consume what made it ready (or unwatch the descriptor, which stays
  // the caller's to close): a hang-up left standing would be reported on
  // every pass. Callbacks may watch and unwatch descriptors themselves.
  void WatchFd(int fd, short events, FdCallback callback);
  void UnwatchFd(int fd);
  // Calls back with each line (without its line end) read from fd; stops
  // watching at end of file.
  void WatchLines(int fd, LineCallback callback);
  void AddTimer(int interval_ms, TimerCallback callback);

 private:
  struct Client;

  static constexpr int kPtyConnection = ReplyPacer::kPtyConnection;

  bool Listen(const Endpoint& endpoint, std::string& error);
  void Accept(int listen_fd);
  // The client that has waited longest without anything to do, or 0.
  int OldestIdleClient() const;
  // Nothing queued, in progress or unsent for this client.
  bool IsIdle(int connection) const;
  void CloseIdleClients(std::int64_t now_ms);
  // Hands bytes to a client's output queue and sends what the socket takes.
  // False (and the client is closed) when the queue would pass its bound.
  bool QueueOutput(int connection, const std::string& bytes) override;
  void FlushOutput(int connection);
  void ReadFrom(int connection, int fd, RequestFrameCutter& cutter);
  void CloseClient(int connection) override;
  // The rest of what the reply pacer needs of the TCP clients.
  bool Connected(int connection) const override;
  int CountRequest(int connection) override;
  void CloseWhenFlushed(int connection) override;
  int NextWakeMs(std::int64_t now_us) const;
  void RunTimers(std::int64_t now_ms);

  ControllerLine& line_;
  ServerConfig config_;
  std::ostream& log_;
  bool stop_ = false;

  std::vector<int> listeners_;
  std::vector<Endpoint> bound_;
  std::map<int, std::unique_ptr<Client>> clients_;
  int next_connection_ = 1;
  PseudoTerminal pty_;
  RequestFrameCutter pty_cutter_;

  ReplyPacer replies_;

  struct Watch {
    int fd;
    short events;
    std::shared_ptr<FdCallback> callback;
  };
  std::vector<Watch> watches_;
  struct Timer {
    int interval_ms;
    std::int64_t due_ms;
    TimerCallback callback;
  };
  std::vector<Timer> timers_;
};

}  // namespace rt8100::sim

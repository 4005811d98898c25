// Scripted peers for the link tests: a pseudo-terminal standing in for a
// serial line, and a loopback TCP listener. Each answers every request frame
// it receives with the actions its responder returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rt8100::test {

// Sleep delay_ms, then write bytes (either may be empty).
struct PeerAction {
  std::string bytes;
  int delay_ms = 0;
};

// Called with each request frame ("~" .. carriage return) the peer receives.
using Responder = std::function<std::vector<PeerAction>(const std::string& request)>;

// A reply frame built with the project's codec (VER 10, the given ADR and CID1).
std::string ReplyFrame(int rtn, const std::string& info, int adr = 1, int cid1 = 0x80);

class PeerBase {
 public:
  virtual ~PeerBase();
  std::vector<std::string> Requests() const;
  // Whether n requests have been recorded within the bound. A program that
  // has exited may have sent its last request before the peer read it:
  // counting right after the exit would race the peer's thread.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds bound) const;
  // Writes bytes to the link now, outside any request.
  void Inject(const std::string& bytes);

 protected:
  void Serve(int fd, const Responder& responder);
  void StopThread();
  void Record(const std::string& request);
  bool WriteAll(int fd, const std::string& bytes);

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> io_fd_{-1};
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  std::vector<std::string> requests_;
};

class PtyPeer : public PeerBase {
 public:
  PtyPeer();
  ~PtyPeer() override;
  const std::string& path() const { return path_; }
  void Start(Responder responder);
  void Stop();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

class TcpPeer : public PeerBase {
 public:
  // Listens on 127.0.0.1, or on ::1 when ipv6.
  explicit TcpPeer(bool ipv6 = false);
  ~TcpPeer() override;
  int port() const { return port_; }
  // Accepts one client and serves it until Stop or the client leaves.
  void Start(Responder responder);
  // Closes the accepted connection from the peer's side.
  void CloseClient();
  void Stop();

 private:
  int listen_fd_ = -1;
  int port_ = 0;
};

}  // namespace rt8100::test
